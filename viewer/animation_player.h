#pragma once
// Plays an animated file frame by frame through its open decoder: each step decodes one
// frame and lays it on the canvas as its placement says, so every frame costs the same
// and only the canvas is held in memory, however long the animation.

#include <atomic>
#include <memory>

#include <QImage>
#include <QString>

#include "codecs/colour/colour_profile.h"
#include "codecs/io/image_decoder.h"
#include "platform/qt/display_image.h"

namespace px::viewer {

class TAnimationPlayer {
 public:
  // Opens the file and lays frame 0 (any thread; afterwards one thread at a time).
  // `Result()` says why nothing could be shown. With a `monitor` profile, frames are
  // brought into it while colour management is on, as still pictures are.
  TAnimationPlayer(const QString& path, const std::atomic<bool>* cancel, colour::TColourProfile monitor = {});

  const TLoadResult& Result() const { return result_; }
  bool HasPicture() const { return picture_ != nullptr; }
  int FrameCount() const { return frameCount_; }
  int CurrentFrame() const { return current_; }
  int DelayMs() const { return delayMs_; }  // how long the current frame stays
  // The canvas with the current frame laid on it.
  const std::shared_ptr<const platform::TDisplayImage>& Picture() const { return picture_; }
  // The parameter set of frame 0, for the caption and the status panes.
  const std::shared_ptr<const TIOParamsVals>& Params() const { return firstParams_; }

  // Steps to the next frame, to frame 0 after the last. A frame that cannot be decoded
  // ends the animation before it from then on.
  void Next();

 private:
  bool Lay(int index, const std::atomic<bool>* cancel);

  TLoadResult result_;
  std::unique_ptr<TImageDecoder> decoder_;
  TIOParamsVals options_;
  colour::TColourProfile monitor_;
  int frameCount_ = 0;
  int current_ = -1;
  int delayMs_ = 0;
  QImage canvas_;
  QImage beforeFrame_;  // the canvas before the current frame, when it is to be restored
  TPxFramePlacement placement_;
  QRect area_;          // where the current frame lies
  std::shared_ptr<const platform::TDisplayImage> picture_;
  std::shared_ptr<const TIOParamsVals> firstParams_;
};

}  // namespace px::viewer
