#pragma once
// The view's selection, rebuilt as the mask the editing operations take.

#include <optional>

#include "editing/selection_mask.h"
#include "platform/qt/image_view.h"

namespace px::viewer {

// Empty when nothing is selected or the selection lies outside the image.
std::optional<editing::TSelectionMask> SelectionMask(const platform::TSelectionShape& shape, const TPxBitmap& image);

}  // namespace px::viewer
