/*
 * Encodes and decodes the frame that carries a path between instances, picks a per-user socket
 * path, and runs the local server that receives frames. Start holds a lock file while it tries to
 * hand the path to a running instance; when none answers, it removes the leftover socket and
 * listens. Accept gives each connection a shared buffer that the read, disconnect and timeout
 * handlers all use. A done flag in that buffer lets only the first finishing handler close the
 * socket and emit received for a complete frame.
 */
#include "platform/qt/instance_channel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <memory>
#include <QTimer>

namespace px::platform {

namespace {

// The leading zero unit marks the long frame, because a classic frame of a non-empty path starts
// with a nonzero unit.
constexpr char kLongFrameTag[4] = {0, 0, 'P', 'X'};
constexpr int kLongFrameHeader = 8;

// Writes each UTF-16 unit low byte first at byte offset `at`; out must already be big enough,
// since bytes are assigned by index. For example, 'A' (0x0041) becomes 41 00.
void AppendUnits(QByteArray& out, const QString& path, qsizetype at) {
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t u = path.at(i).unicode();
    out[at + 2 * i] = char(u & 0xFF);
    out[at + 2 * i + 1] = char(u >> 8);
  }
}

}  // namespace

QByteArray EncodeHandOff(const QString& path) {
  // The byte array constructor fills the fixed 522 bytes with zeros, which gives the padding after
  // a shorter path.
  if (path.size() <= kHandOffUnits) {
    QByteArray out(kHandOffUnits * 2, '\0');
    AppendUnits(out, path, 0);
    return out;
  }
  QByteArray out(kLongFrameHeader + 2 * path.size(), '\0');
  std::copy(std::begin(kLongFrameTag), std::end(kLongFrameTag), out.begin());
  const auto n = static_cast<uint32_t>(path.size());
  // Stores the unit count little-endian in bytes 4 to 7; for example, 300 units gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[4 + i] = char((n >> (8 * i)) & 0xFF);
  AppendUnits(out, path, kLongFrameHeader);
  return out;
}

THandOffParse ParseHandOff(const QByteArray& data, QString& path) {
  auto unitAt = [&](qsizetype offset) { return char16_t(uchar(data[offset]) | (uchar(data[offset + 1]) << 8)); };
  // With fewer than four bytes the classic branch runs, and it answers NeedMore because 4 is below
  // 522.
  if (data.size() >= 4 && std::equal(std::begin(kLongFrameTag), std::end(kLongFrameTag), data.begin())) {
    if (data.size() < kLongFrameHeader) return THandOffParse::NeedMore;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(uchar(data[4 + i])) << (8 * i);
    // The count is checked before waiting for the body, so a peer's claimed length alone cannot
    // make the reader keep buffering.
    if (n > uint32_t(kHandOffMaxUnits)) return THandOffParse::Bad;
    if (data.size() < kLongFrameHeader + 2 * qsizetype(n)) return THandOffParse::NeedMore;
    path.clear();
    for (uint32_t i = 0; i < n; ++i) path.append(QChar(unitAt(kLongFrameHeader + 2 * qsizetype(i))));
    return THandOffParse::Complete;
  }
  if (data.size() < kHandOffUnits * 2) return THandOffParse::NeedMore;
  path.clear();
  for (int i = 0; i < kHandOffUnits; ++i) {
    const char16_t u = unitAt(2 * i);
    // A zero unit ends the path; a path that fills all 261 units has no terminator.
    if (u == 0) break;
    path.append(QChar(u));
  }
  return THandOffParse::Complete;
}

QString DecodeHandOff(const QByteArray& payload) {
  QString path;
  return ParseHandOff(payload, path) == THandOffParse::Complete ? path : QString();
}

namespace {

// A folder only this user can use.
bool PrivateFolder(const QString& dir) {
  const QByteArray d = QFile::encodeName(dir);
  ::mkdir(d.constData(), 0700);
  struct stat st{};
  if (::lstat(d.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

TInstanceChannel::TInstanceChannel(QObject* parent) : QObject(parent) {
  connect(&server_, &QLocalServer::newConnection, this, &TInstanceChannel::Accept);
}

TInstanceChannel::~TInstanceChannel() { server_.close(); }

QString TInstanceChannel::DefaultSocketPath() {
  const QString name = QStringLiteral("pictoralynx-") + QString::fromLatin1(kInstanceGuid);
  const QByteArray env = qgetenv("PICTORALYNX_INSTANCE_SOCKET");
  if (!env.isEmpty()) return QFile::decodeName(env);
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(runtime)) && PrivateFolder(QFile::decodeName(runtime)))
    return QFile::decodeName(runtime) + QLatin1Char('/') + name;
  const QString dir = QDir::tempPath() + QStringLiteral("/pictoralynx-%1").arg(::getuid());
  if (PrivateFolder(dir)) return dir + QLatin1Char('/') + name;
  // This is the last fallback, a hidden socket in the home folder, used when no private folder
  // could be made.
  return QDir::homePath() + QLatin1String("/.") + name;
}

bool TInstanceChannel::SendToRunningInstance(const QString& socketPath, const QString& path, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(EncodeHandOff(path));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

TInstanceChannel::TStartResult TInstanceChannel::Start(const QString& socketPath, const QString& path) {
  QLockFile lock(socketPath + QStringLiteral(".lock"));
  lock.setStaleLockTime(10000);
  // The lock file stops two starting processes from both finding no server and both listening. A
  // lock older than 10 s counts as stale.
  if (!lock.tryLock(10000)) return TStartResult::Failed;
  if (SendToRunningInstance(socketPath, path, 1000)) return TStartResult::HandedOff;
  // Nobody answers: whatever socket file is left there is stale.
  QLocalServer::removeServer(socketPath);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  return server_.listen(socketPath) ? TStartResult::Listening : TStartResult::Failed;
}

void TInstanceChannel::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    struct TState {
      QByteArray data;
      bool done = false;
    };
    auto state = std::make_shared<TState>();
    auto finish = [this, socket, state] {
      if (state->done) return;
      state->done = true;
      socket->disconnect();
      socket->deleteLater();
      QString path;
      if (ParseHandOff(state->data, path) == THandOffParse::Complete) emit received(path);
    };
    auto read = [socket, state, finish] {
      if (state->done) return;
      state->data.append(socket->readAll());
      QString path;
      // Bad also ends the connection, so an oversized long frame is dropped without being
      // buffered.
      if (ParseHandOff(state->data, path) != THandOffParse::NeedMore) finish();
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    // Reads any bytes that are still pending before finishing, so a peer that writes and
    // disconnects at once is still heard.
    connect(socket, &QLocalSocket::disconnected, this, [read, finish] {
      read();
      finish();
    });
    // A peer that never sends the whole payload is dropped.
    QTimer::singleShot(5000, socket, finish);
    // Bytes that arrived before the handlers were connected may not raise readyRead again, so they
    // are read here.
    if (socket->bytesAvailable() > 0) read();
  }
}

}  // namespace px::platform
