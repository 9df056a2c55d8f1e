// The Edit menu's effects, the adjustment pages of the effects dialog, undo and redo.

#include <string_view>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

using editing::TImmediateEffect;

// Pairs a command name with the one-shot effect it runs; Connect walks kImmediate, so one more
// entry here is enough to wire a new menu action.
struct TEffectBinding {
  std::string_view action;
  TImmediateEffect effect;
};
// These effects run at once on the viewer's picture, without opening a page of the effects dialog.
constexpr TEffectBinding kImmediate[] = {
    {"actNegative", TImmediateEffect::Negative},     {"actConvertToGray", TImmediateEffect::ConvertToGray},
    {"actFlipHorizontally", TImmediateEffect::FlipHorizontal}, {"actFlipVertically", TImmediateEffect::FlipVertical},
    {"actEqualize", TImmediateEffect::Equalize},     {"actBlur", TImmediateEffect::Blur},
    {"actFindEdges", TImmediateEffect::Edges},       {"actEmboss", TImmediateEffect::Emboss},
    {"actHighpass1", TImmediateEffect::HighPass1},   {"actHighpass2", TImmediateEffect::HighPass2},
    {"actHighpass3", TImmediateEffect::HighPass3},   {"actLowpass1", TImmediateEffect::LowPass1},
    {"actLowpass2", TImmediateEffect::LowPass2},     {"actSepia", TImmediateEffect::Sepia},
    {"actRemoveRedEyes", TImmediateEffect::RemoveRedEyes},
};

// Pairs a command name with the page of the effects dialog that the command opens.
struct TPageBinding {
  std::string_view action;
  int page;
};
constexpr TPageBinding kPages[] = {
    {"actContrastAndBrightness", viewer::epContrast}, {"actHSV", viewer::epHsv},
    {"actHSL", viewer::epHsl},                       {"actRGB", viewer::epRgb},
    {"actUserFilter", viewer::epUserFilter},         {"actEqualization", viewer::epEqualization},
    {"actBumpMap", viewer::epBumpMap},               {"actLens", viewer::epLens},
    {"actWave", viewer::epWave},                     {"actMorph", viewer::epMorph},
    {"actFFT", viewer::epFft},                       {"actGamma", viewer::epGamma},
    {"actSharpen", viewer::epSharpen},
};

// A flip of the whole picture is one of the turns a JPEG can take without loss.
std::optional<TJpegTransform> TurnOf(TImmediateEffect effect) {
  // Only the two whole-picture flips map to a lossless JPEG turn; every other effect gives
  // nullopt, so Run gets no turn for it.
  if (effect == TImmediateEffect::FlipHorizontal) return TJpegTransform::FlipHorizontal;
  if (effect == TImmediateEffect::FlipVertical) return TJpegTransform::FlipVertical;
  return std::nullopt;
}

class TEditCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    for (const TEffectBinding& b : kImmediate)
      c.OnExecute(b.action, WithViewer([effect = b.effect](viewer::TfmViewer& v) {
                    viewer::TViewerEditing::TRunOptions options;
                    // For example, actFlipVertically sets TJpegTransform::FlipVertical here, while
                    // actBlur leaves the turn empty.
                    options.turn = TurnOf(effect);
                    v.Editing().Run(editing::ImmediateEffectCommand(effect), options);
                  }));
    for (const TPageBinding& b : kPages)
      c.OnExecute(b.action, WithViewer([page = b.page](viewer::TfmViewer& v) { v.Editing().ShowEffects(page); }));
    // Undo and Redo are handed to the same viewer editing object that Run and ShowEffects reach.
    c.OnExecute("actUndo", WithViewer([](viewer::TfmViewer& v) { v.Editing().Undo(); }));
    c.OnExecute("actRedo", WithViewer([](viewer::TfmViewer& v) { v.Editing().Redo(); }));
  }
};

}  // namespace

// Returns the edit commands as a group owned by the caller and built on `window`.
std::unique_ptr<TCommandGroup> MakeEditCommands(TfmMainForm& window) { return std::make_unique<TEditCommands>(window); }

}  // namespace px::browser
