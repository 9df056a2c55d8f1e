// Copy Image and Paste Image: the viewer's picture (or its selection) to the clipboard,
// and whatever image the clipboard holds back into the viewer, as the whole image or into
// the selection: an edit that can be undone, after which the picture is no file.

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "browser/user_message.h"
#include "editing/geometry.h"
#include "editing/paste.h"
#include "platform/qt/clipboard_image.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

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
    const std::optional<editing::TSelectionMask> mask = v.Editing().Selection();
    if (!mask || mask->IsEmpty()) {
      copied = platform::CopyImageToClipboard(*shown);
    } else {
      // The selected area only; outside a shaped selection the copy is transparent.
      try {
        TPxBitmap part(*shown);
        part.EnsureAlpha();
        if (editing::CropToSelection(part, &*mask, RGBColor(255, 255, 255)) != editing::TEditStatus::Done) {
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
    std::optional<editing::TSelectionMask> mask = v.Editing().Selection();
    if (mask && mask->IsEmpty()) mask.reset();
    if (!shown || !v.Editing().CanEdit()) {
      // Nothing the history can keep (an empty viewer, an animation, a transparent picture):
      // the clipboard's image is shown as a new one.
      if (!v.ShowUnsavedImage(std::move(*pasted))) TellUser(window_, "Message_Clipboard_PasteFailed");
      return;
    }
    // An edit like any other: its undo snapshot is taken first, and a failure changes nothing.
    auto source = std::make_shared<const TPxBitmap>(std::move(*pasted));
    editing::TEditCommand paste{mask ? "SelPasteFromClip" : "PasteFromClipboard", editing::TRedoRule::Clear,
                                [source, mask](TPxBitmap& image, const editing::TEditContext&) {
                                  if (mask) return editing::PasteIntoSelection(image, *source, *mask);
                                  try {
                                    image = TPxBitmap(*source);
                                  } catch (const std::bad_alloc&) {
                                    return editing::TEditStatus::NoMemory;
                                  }
                                  return editing::TEditStatus::Done;
                                }};
    viewer::TViewerEditing::TRunOptions options;
    options.useSelection = false;  // the paste takes the selection itself
    const editing::TEditStatus status = v.Editing().Run(paste, options);
    if (status == editing::TEditStatus::Done) {
      v.ShowAsPasted();
    } else if (status == editing::TEditStatus::BadArgument && mask) {
      TellUser(window_, "Message_Clipboard_PasteFailed");
    }  // NoMemory is told by the editing history; BadArgument without a mask: an edit is running
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeClipboardCommands(TfmMainForm& window) {
  return std::make_unique<TClipboardCommands>(window);
}

}  // namespace px::browser
