#include "conversion/dialog/converting_dialog.h"

#include <QMetaObject>
#include <QVBoxLayout>

#include "conversion/conversion_texts.h"
#include "platform/qt/worker_priority.h"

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

  // The events reach this dialog through its event queue (the dialog outlives the run's
  // threads: its destructor waits); `generation` tells a late event of a cancelled run.
  const unsigned generation = generation_;
  auto post = [this, generation](auto f) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, f] {
          if (generation_ == generation) f(*this);
        },
        Qt::QueuedConnection);
  };
  TConversionEvents events;
  events.fileStarted = [post](size_t index, size_t total, const std::string& source) {
    const QString s = QString::fromStdString(source);
    post([=](TfmConverting& d) { d.OnFileStarted(index, total, s); });
  };
  events.fileFinished = [post](const TFileResult& result, size_t finished, size_t total) {
    post([=](TfmConverting& d) { d.OnFileFinished(result, finished, total); });
  };
  events.runFinished = [post](const TConversionSummary& summary) {
    post([=](TfmConverting& d) { d.OnRunFinished(summary); });
  };
  thread_ = std::thread([request = std::move(request), events = std::move(events), stop = stop_] {
    platform::LowerThisThreadPriority();  // the run's own threads inherit it
    RunConversion(request, events, stop.get());
  });
  show();
}

TConversionSummary TfmConverting::Run(TConversionRequest request) {
  Start(std::move(request));
  exec();
  return summary_;
}

void TfmConverting::OnFileStarted(size_t index, size_t total, const QString& source) {
  lbInfo->setText(Q(ProcessingText(languages_, index, total, source.toStdString())));
}

void TfmConverting::OnFileFinished(const TFileResult& result, size_t finished, size_t total) {
  ProgressBar1->setValue(ProgressPercent(finished, total));
  const std::string failure = FailureText(result);
  if (!failure.empty()) {
    mmFailures->setVisible(true);
    mmFailures->appendPlainText(Q(failure));
  }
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
