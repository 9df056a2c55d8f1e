#pragma once
// Single instance: a second start hands its argument, made absolute, to the running
// instance over a per-user local socket and ends. A path of up to 261 UTF-16 code units
// travels in the classic frame (261 units, zero padded, no terminating zero when the path
// fills them all), so instances of older builds still take it; a longer one goes in the
// long frame: a zero unit, "PX", a 32-bit little-endian unit count and the units.

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace px::platform {

inline constexpr int kHandOffUnits = 261;
// Far above any path the system opens; only bounds what a peer can make us hold.
inline constexpr int kHandOffMaxUnits = 1 << 16;
inline constexpr const char* kInstanceGuid = "{B8FB7FEB-9329-4E11-AE2F-04D97DBCD468}";

QByteArray EncodeHandOff(const QString& path);  // the classic frame when the path fits it
// Reads one frame from the start of `data`: Complete with `path` set, NeedMore while the
// frame is incomplete, Bad for a long frame over the limit.
enum class THandOffParse { Complete, NeedMore, Bad };
THandOffParse ParseHandOff(const QByteArray& data, QString& path);
QString DecodeHandOff(const QByteArray& payload);  // a complete frame; empty otherwise

class TInstanceChannel : public QObject {
  Q_OBJECT
 public:
  explicit TInstanceChannel(QObject* parent = nullptr);
  ~TInstanceChannel() override;

  // The socket of this user: $PICTORALYNX_INSTANCE_SOCKET when set, else inside
  // $XDG_RUNTIME_DIR, else inside a private (0700) folder of the temporary folder.
  static QString DefaultSocketPath();

  // Sends `path` (as it is; callers make it absolute) to a running instance; false when
  // none answers.
  static bool SendToRunningInstance(const QString& socketPath, const QString& path, int timeoutMs = 2000);

  // Becomes the instance: either hands `path` over (returns HandedOff) or listens
  // (returns Listening). A socket left by a crashed instance is replaced. Two processes
  // starting at once are serialised by a lock file beside the socket.
  enum class TStartResult { HandedOff, Listening, Failed };
  TStartResult Start(const QString& socketPath, const QString& path);

 signals:
  void received(const QString& path);

 private:
  void Accept();
  QLocalServer server_;
};

}  // namespace px::platform
