#include "conversion/dialog/converting_dialog.h"

#include <chrono>
#include <future>

#include <QMetaObject>
#include <QVBoxLayout>

#include "conversion/conversion_texts.h"

namespace px::conversion::dialog {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TfmConverting::TfmConverting(shell::TLanguages& languages, QWidget* parent)
    : QDialog(parent), languages_(languages) {
  setObjectName(QStringLiteral("TfmConverting"));
  setWindowTitle(QStringLiteral("Converting"));
  lbInfo = new QLabel(this);
  lbInfo->setObjectName(QStringLiteral("lbInfo"));
  lbInfo->setMinimumWidth(420);
  lbInfo->setTextFormat(Qt::PlainText);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  mmFailures = new QPlainTextEdit(this);
  mmFailures->setObjectName(QStringLiteral("mmFailures"));
  mmFailures->setReadOnly(true);
  mmFailures->setVisible(false);
  btCancelDone = new QPushButton(this);
  btCancelDone->setObjectName(QStringLiteral("btCancelDone"));
  btCancelDone->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbInfo);
  layout->addWidget(ProgressBar1);
  layout->addWidget(mmFailures);
  layout->addWidget(btCancelDone, 0, Qt::AlignHCenter);
  connect(btCancelDone, &QPushButton::clicked, this, [this] { OnButton(); });
}

TfmConverting::~TfmConverting() {
  if (stop_) stop_->store(true);
  Wait();
}

void TfmConverting::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TfmConverting::Start(TConversionRequest request) {
  Wait();  // one run at a time
  ++generation_;
  summary_ = {};
  running_ = true;
  complete_ = false;
  lbInfo->clear();
  mmFailures->clear();
  mmFailures->setVisible(false);
  ProgressBar1->setValue(0);
  btCancelDone->setText(Q(ButtonCaption(languages_, false)));
  stop_ = std::make_shared<std::atomic<bool>>(false);

  // The run's threads never touch the widgets: they leave the latest state in `shared`
  // and post one refresh while none is pending, so a burst of small files costs the
  // window one repaint, not one per event. `generation` tells a late event of a
  // cancelled run (the dialog outlives the threads: its destructor waits).
  auto shared = std::make_shared<TShared>();
  const unsigned generation = generation_;
  auto refresh = [this, generation, shared] {
    if (shared->posted.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this, generation, shared] {
          if (generation_ == generation) Refresh(*shared);
        },
        Qt::QueuedConnection);
  };
  TConversionEvents events;
  events.fileStarted = [shared, refresh](size_t index, size_t total, const std::string& source) {
    {
      std::lock_guard<std::mutex> g(shared->lock);
      shared->started = true;
      shared->index = index;
      shared->total = total;
      shared->source = source;
    }
    refresh();
  };
  events.fileFinished = [shared, refresh](const TFileResult& result, size_t finished, size_t total) {
    std::string failure = FailureText(result);
    {
      std::lock_guard<std::mutex> g(shared->lock);
      shared->finished = finished;
      shared->total = total;
      if (!failure.empty()) shared->failures.push_back(std::move(failure));
    }
    refresh();
  };
  events.runFinished = [this, generation, shared](const TConversionSummary& summary) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, shared, summary] {
          if (generation_ != generation) return;
          Refresh(*shared);
          OnRunFinished(summary);
        },
        Qt::QueuedConnection);
  };
  if (request.replaceExisting) request.replaceExisting = AskOnWindowThread(std::move(request.replaceExisting));
  // The same priority as the command line's run: a lowered run loses its cores to any
  // other busy process, and the window stays responsive without it (nothing heavy runs
  // on the window's thread).
  thread_ = std::thread([request = std::move(request), events = std::move(events), stop = stop_] {
    RunConversion(request, events, stop.get());
  });
  show();
}

TReplaceQuestion TfmConverting::AskOnWindowThread(TReplaceQuestion ask) {
  // The run plans on its own thread; only the question itself comes to the window. The
  // run waits for the answer, but never past a cancel or the dialog's end (the
  // destructor stops the run before it waits for it, and a question still queued for
  // a destroyed dialog is dropped with it).
  return [this, ask = std::move(ask), stop = stop_](const TPlannedOutput& output) {
    auto answer = std::make_shared<std::promise<TReplaceAnswer>>();
    std::future<TReplaceAnswer> reply = answer->get_future();
    QMetaObject::invokeMethod(
        this, [ask, output, answer, stop] { answer->set_value(stop->load() ? TReplaceAnswer::SkipAll : ask(output)); },
        Qt::QueuedConnection);
    while (reply.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      if (stop->load()) return TReplaceAnswer::SkipAll;
    return reply.get();
  };
}

void TfmConverting::Refresh(TShared& shared) {
  std::vector<std::string> failures;
  bool started = false;
  size_t index = 0, total = 0, finished = 0;
  std::string source;
  {
    std::lock_guard<std::mutex> g(shared.lock);
    shared.posted = false;
    started = shared.started;
    index = shared.index;
    total = shared.total;
    finished = shared.finished;
    source = shared.source;
    failures.swap(shared.failures);
  }
  if (started) lbInfo->setText(Q(ProcessingText(languages_, index, total, source)));
  ProgressBar1->setValue(ProgressPercent(finished, std::max<size_t>(total, 1)));
  if (!failures.empty()) {
    mmFailures->setVisible(true);
    for (const std::string& line : failures) mmFailures->appendPlainText(Q(line));
  }
}

TConversionSummary TfmConverting::Run(TConversionRequest request) {
  Start(std::move(request));
  exec();
  return summary_;
}

void TfmConverting::OnRunFinished(const TConversionSummary& summary) {
  summary_ = summary;
  running_ = false;
  if (!summary.cancelled) {
    complete_ = true;
    QString text = Q(CompletionText(languages_, summary));
    const std::string failures = FailureSummaryText(summary);
    if (!failures.empty()) text += QLatin1Char('\n') + Q(failures);
    lbInfo->setText(text);
    ProgressBar1->setValue(100);
    btCancelDone->setText(Q(ButtonCaption(languages_, true)));
  }
  emit runFinished();
}

void TfmConverting::OnButton() {
  if (running_) {
    // The files in hand are finished (each written whole or not at all); no other is
    // started. The dialog closes at once and later events of this run are dropped.
    stop_->store(true);
    running_ = false;
    summary_.cancelled = true;
    ++generation_;
  }
  QDialog::reject();
}

void TfmConverting::reject() { OnButton(); }

void TfmConverting::SetWindowCaption(std::string_view text) {
  setWindowTitle(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace px::conversion::dialog
