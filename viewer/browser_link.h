#pragma once
// What the viewer asks of the browser window: its file list (the single source of the
// current image), the thumbnails, the position pane and the navigator panel.

#include <QString>

namespace px::platform {
class TImageView;
}

namespace px::viewer {

class IBrowserLink {
 public:
  virtual ~IBrowserLink() = default;
  virtual int ListCount() const = 0;
  virtual int SelectedListCount() const = 0;
  virtual int FocusedIndex() const = 0;  // -1 when no item has the focus
  virtual QString ListPath(int index) const = 0;
  virtual bool ThumbnailsMode() const = 0;
  virtual int CurrentThumbnail() const = 0;  // -1 when none
  virtual QString ThumbnailPath(int index) const = 0;
  // Focuses a list item with the selection-source flag cleared meanwhile.
  virtual void FocusListItemQuietly(int index) = 0;
  virtual void RememberFocusedItem() = 0;
  virtual QString TreeFolder() const = 0;
  virtual void SetFileNumText(const QString& text) = 0;
  virtual void NavigateTo(const QString& mode) = 0;
  // The navigator panel shows this view (nullptr: none).
  virtual void LinkNavigator(platform::TImageView* view) = 0;
  virtual void SetSelectionSource(bool on) = 0;
  virtual void SetBrowserTopmost(bool on) = 0;
  // Selects the list item of `path` again without opening it (nothing when it is not listed).
  virtual void ReselectQuietly(const QString& path) { (void)path; }
};

}  // namespace px::viewer
