#pragma once
// The progress dialog of a conversion run: the file in hand, files done of all, the
// failures, and one button that cancels the run and, once it is complete, closes.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "conversion/conversion_worker.h"
#include "shell/language.h"

namespace px::conversion::dialog {

class TfmConverting : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  explicit TfmConverting(shell::TLanguages& languages, QWidget* parent = nullptr);
  ~TfmConverting() override;

  // Starts the run on its own threads and shows the dialog modally until the user
  // closes it. Returns what was done; a cancelled run returns at once, while the files
  // in hand are still being finished in the background (see Wait).
  TConversionSummary Run(TConversionRequest request);
  // Starts the run and shows the dialog without waiting (tests, benchmarks).
  void Start(TConversionRequest request);
  // Waits for the threads of the last run to finish.
  void Wait();
  bool Running() const { return running_; }
  bool Complete() const { return complete_; }
  const TConversionSummary& Summary() const { return summary_; }

  QLabel* lbInfo;
  QProgressBar* ProgressBar1;
  QPushButton* btCancelDone;
  QPlainTextEdit* mmFailures;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view, std::string_view) override {}
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}

 signals:
  void runFinished();

 protected:
  void reject() override;  // Esc and the window's close box act as the button

 private:
  void OnButton();
  // What the run's threads last reported, read by the window's thread.
  struct TShared {
    std::mutex lock;
    bool started = false;
    size_t index = 0, total = 0, finished = 0;
    std::string source;
    std::vector<std::string> failures;  // not shown yet
    std::atomic<bool> posted{false};    // a refresh is queued
  };
  void Refresh(TShared& shared);
  TReplaceQuestion AskOnWindowThread(TReplaceQuestion ask);
  void OnRunFinished(const TConversionSummary& summary);

  shell::TLanguages& languages_;
  std::thread thread_;
  // Shared with the run's threads, which may outlive a cancelled showing.
  std::shared_ptr<std::atomic<bool>> stop_;
  unsigned generation_ = 0;  // events of an older run are dropped
  bool running_ = false;
  bool complete_ = false;
  TConversionSummary summary_;
};

}  // namespace px::conversion::dialog
