// Copy Image and Paste Image: the viewer's picture (or its selection) to the clipboard,
// and whatever image the clipboard holds back into the viewer, as the whole image or into
// the selection, shown as a new, unsaved image.

#include <QPainter>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "browser/user_message.h"
#include "editing/geometry.h"
#include "editing/paste.h"
#include "platform/qt/clipboard_image.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// The view's selection outline as coverage per pixel (edges smoothed).
editing::TSelectionMask MaskFromPath(const QPainterPath& path, int width, int height) {
  editing::TSelectionMask mask(width, height);
  const QRect box = path.boundingRect().toAlignedRect().intersected(QRect(0, 0, width, height));
  if (box.isEmpty()) return mask;
  QImage coverage(box.size(), QImage::Format_Grayscale8);
  coverage.fill(0);
  {
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-box.topLeft());
    p.fillPath(path, Qt::white);
  }
  for (int y = 0; y < box.height(); ++y)
    std::copy_n(coverage.constScanLine(y), box.width(), mask.MutableRow(box.y() + y) + box.x());
  mask.UpdateBounds();
  return mask;
}

class TClipboardCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actCopyImage", WithViewer([this](viewer::TfmViewer& v) { Copy(v); }));
    c.OnExecute("actPasteImage", WithViewer([this](viewer::TfmViewer& v) { Paste(v); }));
  }

 private:
  void Copy(viewer::TfmViewer& v) {
    const std::shared_ptr<const TPxBitmap> shown = v.ShownBitmap();
    if (!shown) return;
    bool copied = false;
    platform::TImageView& view = *v.ImageView();
    if (!view.HasSelection()) {
      copied = platform::CopyImageToClipboard(*shown);
    } else {
      // The selected area only; outside a shaped selection the copy is transparent.
      const editing::TSelectionMask mask = MaskFromPath(view.Selection(), shown->Width(), shown->Height());
      if (mask.IsEmpty()) return;
      try {
        TPxBitmap part(*shown);
        part.EnsureAlpha();
        if (editing::CropToSelection(part, &mask, RGBColor(255, 255, 255)) != editing::TEditStatus::Done) {
          TellUser(window_, "Message_Clipboard_CopyFailed");
          return;
        }
        if (part.AlphaIsFullyOpaque()) part.RemoveAlpha();
        copied = platform::CopyImageToClipboard(part);
      } catch (const std::bad_alloc&) {
        copied = false;
      }
    }
    if (!copied) TellUser(window_, "Message_Clipboard_CopyFailed");
  }

  void Paste(viewer::TfmViewer& v) {
    std::optional<TPxBitmap> pasted = platform::PasteImageFromClipboard();
    if (!pasted || pasted->IsEmpty()) {
      TellUser(window_, "Message_Clipboard_NoImage");
      return;
    }
    const std::shared_ptr<const TPxBitmap> shown = v.ShownBitmap();
    // Into the selection when there is a usable one, else as the whole image.
    std::optional<editing::TSelectionMask> mask;
    if (shown && v.ImageView()->HasSelection()) {
      mask = MaskFromPath(v.ImageView()->Selection(), shown->Width(), shown->Height());
      if (mask->IsEmpty()) mask.reset();
    }
    // Only what is shown can be undone; an empty viewer has nothing to keep.
    if (shown && !v.SaveUndoSnapshot(mask ? "SelPasteFromClip" : "PasteFromClipboard")) {
      TellUser(window_, "Message_Clipboard_NoUndo");
      return;
    }
    TPxBitmap result;
    if (mask) {
      try {
        result = TPxBitmap(*shown);
      } catch (const std::bad_alloc&) {
        TellUser(window_, "Message_Clipboard_PasteFailed");
        return;
      }
      if (editing::PasteIntoSelection(result, *pasted, *mask) != editing::TEditStatus::Done) {
        TellUser(window_, "Message_Clipboard_PasteFailed");
        return;
      }
    } else {
      result = std::move(*pasted);
    }
    v.ImageView()->SetViewXY(0, 0);
    if (!v.ShowUnsavedImage(std::move(result))) TellUser(window_, "Message_Clipboard_PasteFailed");
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeClipboardCommands(TfmMainForm& window) {
  return std::make_unique<TClipboardCommands>(window);
}

}  // namespace px::browser
