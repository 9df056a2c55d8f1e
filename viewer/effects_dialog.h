#pragma once
// The effects dialog: one sizeable window with a page per adjustment, filter, distortion
// and the rotation, opened on the pages a command names. Every change of a value is
// previewed on a reduced copy of the picture, computed off the interface thread; OK
// applies the page to the whole picture through the caller, with progress and Cancel.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QTimer>

#include "editing/edit_command.h"
#include "editing/selection_mask.h"
#include "shell/language.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace px::viewer {

struct TEffectPageSpec;

class TfmEffects : public QDialog {
  Q_OBJECT
 public:
  // Applies a page's edit to the whole picture: (command, whether the selection limits it,
  // the dialog's progress bar, the dialog's cancel flag).
  using TApply = std::function<editing::TEditStatus(const editing::TEditCommand&, bool useSelection, QProgressBar*,
                                                    const std::atomic<bool>*)>;

  TfmEffects(QWidget* parent, shell::TLanguages& languages);
  ~TfmEffects() override;

  // `pageBits`: the page's bit, or 1 for every page.
  void Prepare(int pageBits, std::shared_ptr<const TPxBitmap> picture, std::optional<editing::TSelectionMask> mask,
               TRGB background);
  void SetApply(TApply apply) { apply_ = std::move(apply); }

  // For tests and the window's own controls.
  int CurrentPageBit() const;
  QStringList VisiblePages() const;
  // Sets a value of the current page by its language key ("Effects_Gamma").
  bool SetValue(const char* key, double value);
  // True once the preview for the current values is shown.
  bool PreviewReady() const { return shownGeneration_ == generation_; }
  editing::TEditCommand CurrentCommand(double scale) const;
  QLabel* PreviewLabel() const { return preview_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void reject() override;

 private:
  struct TPage;
  void BuildPages();
  void ApplyTexts();
  void SchedulePreview();
  void StartPreview();
  struct TReduced;
  void ShowPreview(quint64 generation, const std::shared_ptr<const TReduced>& fresh,
                   const std::shared_ptr<const TReduced>& from, const QImage& original, const QImage& shown);
  void OnOk();
  std::vector<double> Values(const TPage& page) const;
  const TPage* Current() const;

  shell::TLanguages& languages_;
  std::vector<std::unique_ptr<TPage>> pages_;
  QListWidget* list_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel *original_ = nullptr, *preview_ = nullptr, *originalCaption_ = nullptr, *previewCaption_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton *ok_ = nullptr, *cancel_ = nullptr, *reset_ = nullptr;
  QTimer previewTimer_;

  std::shared_ptr<const TPxBitmap> picture_;
  std::optional<editing::TSelectionMask> mask_;
  TRGB background_;
  TApply apply_;
  // The reduced copy (and its mask) the previews start from, remade when the panes change size.
  std::shared_ptr<const TReduced> reduced_;
  quint64 generation_ = 0, shownGeneration_ = 0;
  std::atomic<bool> cancelApply_{false};
  bool applying_ = false;
};

}  // namespace px::viewer
