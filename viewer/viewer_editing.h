#pragma once
// Editing the viewer's picture: runs each edit (off the interface thread, with progress
// and Cancel when it takes a while), undo and redo, crop, quarter turns, the resample and
// effects dialogs, and the question about unsaved edits. The command groups call this;
// the viewer window only forwards its hooks (new image, undo state, closing).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>

#include "editing/edit_command.h"
#include "editing/selection_mask.h"
#include "viewer/app_context.h"
#include "viewer/image_editor.h"

class QProgressBar;
class QWidget;

namespace px::viewer {

class TfmViewer;
class TfmEffects;
class TfmResample;

// The effects dialog's page bits; 1 shows every page.
enum TEffectPage : int {
  epAll = 1, epContrast = 2, epHsv = 4, epHsl = 8, epRgb = 16, epUserFilter = 32, epEqualization = 64,
  epBumpMap = 128, epLens = 256, epWave = 512, epMorph = 1024, epRotate = 2048, epFft = 4096, epGamma = 8192,
  epSharpen = 16384,
};

enum class TUnsavedAnswer { Save, Discard, Cancel };

class TViewerEditing : public QObject {
  Q_OBJECT
 public:
  TViewerEditing(TfmViewer& viewer, TAppContext& app);
  ~TViewerEditing() override;

  TImageEditor& Editor() { return editor_; }
  // A still picture is shown (not an animation, not a failure).
  bool CanEdit() const;
  std::shared_ptr<const TPxBitmap> Picture() const;
  std::optional<editing::TSelectionMask> Selection() const;
  TRGB Background() const;  // what uncovered areas take: the view's background colour

  struct TRunOptions {
    std::optional<TJpegTransform> turn;  // the edit only turns or mirrors the whole picture
    bool useSelection = true;
    QProgressBar* bar = nullptr;  // shows progress; null: a progress window of its own if the edit takes long
    const std::atomic<bool>* cancel = nullptr;
  };
  editing::TEditStatus Run(const editing::TEditCommand& command, const TRunOptions& options);
  editing::TEditStatus Run(const editing::TEditCommand& command) { return Run(command, TRunOptions{}); }

  void Undo();
  void Redo();
  void Crop();
  void RotateQuarter(int quarterTurns);  // +1 counter-clockwise, -1 clockwise
  void Resample();
  void ShowEffects(int pageBit);
  TfmEffects* EffectsDialog() const { return effects_; }
  TfmResample* ResampleDialog() const { return resample_; }

  // Hooks from the viewer.
  void ImageChanged();  // another picture is shown (or none)
  void UpdateUndoActions();
  // Before the shown picture is dropped: true when it may go (no unsaved edits, or the user
  // saved or discarded them).
  bool ConfirmDiscard(QWidget* parent);
  TUnsavedAnswer AskUnsaved(QWidget* parent);
  // Saves the shown picture as the user chooses; true when it was saved. Set by the save commands.
  std::function<bool()> saveHandler;

 private:
  void Show(TPxBitmap&& picture);
  void Refresh();
  void Report(editing::TEditStatus status);

  TfmViewer& viewer_;
  TAppContext& app_;
  TImageEditor editor_;
  TfmEffects* effects_ = nullptr;
  TfmResample* resample_ = nullptr;
  bool running_ = false;
};

}  // namespace px::viewer
