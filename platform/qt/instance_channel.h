#pragma once
// Single instance: a second start hands its file argument to the running instance over a
// per-user local socket and ends. The payload keeps the classic form: 261 UTF-16 code
// units, zero padded, with no terminating zero when the path fills them all.

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace px::platform {

inline constexpr int kHandOffUnits = 261;
inline constexpr const char* kInstanceGuid = "{B8FB7FEB-9329-4E11-AE2F-04D97DBCD468}";

QByteArray EncodeHandOff(const QString& path);       // exactly 522 bytes
QString DecodeHandOff(const QByteArray& payload);   // up to the first zero unit

class TInstanceChannel : public QObject {
  Q_OBJECT
 public:
  explicit TInstanceChannel(QObject* parent = nullptr);
  ~TInstanceChannel() override;

  // The socket of this user: $PICTORALYNX_INSTANCE_SOCKET when set, else inside
  // $XDG_RUNTIME_DIR, else inside a private (0700) folder of the temporary folder.
  static QString DefaultSocketPath();

  // Sends `path` to a running instance; false when none answers.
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
