#pragma once
// Waiting for the viewer in tests that drive the real windows.

#include <functional>

#include <QSignalSpy>
#include <QtTest>

#include "viewer/viewer_window.h"

namespace px::test {

// Runs `step` and waits, up to ten seconds, until `path` is on screen.
inline bool ShownAfter(viewer::TfmViewer* viewer, const std::function<void()>& step, const QString& path) {
  QSignalSpy shown(viewer, &viewer::TfmViewer::imageShown);
  step();
  for (int i = 0; i < 100; ++i) {
    for (const auto& args : shown)
      if (args.value(0).toString() == path) return viewer->State().CurrentFileName == path;
    shown.wait(100);
  }
  qWarning() << "not shown:" << path << "current:" << viewer->State().CurrentFileName;
  return false;
}

}  // namespace px::test
