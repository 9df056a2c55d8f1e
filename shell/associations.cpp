/*
 * Records and undoes file-type associations in two places at once. The first is the class and
 * per-extension keys in the registry store, where each former value is saved under a backup name
 * before it is overwritten. The second is the freedesktop files that make the desktop start the
 * program. Apply is the entry point for both. It reads mimeapps.list once into a line editor, runs
 * Associate or Restore for each change, flushes the store, and writes mimeapps.list only if a row
 * changed it. It then rewrites or removes a MIME package of globs for associated extensions the
 * shared database lacks, running update-mime-database when that package changed.
 */
#include "shell/associations.h"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "platform/registry/app_paths.h"
#include "platform/registry/atomic_file.h"
#include "platform/registry/reg_key.h"
#include "shell/ini_text.h"

// The process environment, handed unchanged to the program RunQuietly spawns.
extern char** environ;

namespace px::shell {

namespace {

using reg::THive;
using reg::TRegKey;

constexpr std::string_view kDefaultApplications = "Default Applications";

// A row's position is the index every caller uses; several extensions share one MIME type, which
// Restore and the desktop entry's MimeType list depend on.
const std::array<TAssociationRow, kAssociationCount> kRows = {{
    {".bmp", "Windows Bitmap", "bmp.ico", "image/bmp"},
    {".dib", "DIB Bitmap", "dib.ico", "image/bmp"},
    {".dcx", "Multipage PCX", "dcx.ico", "image/x-dcx", true},
    {".rle", "RLE Bitmap", "rle.ico", "image/rle"},
    {".jpg", "JPEG Bitmap", "jpg.ico", "image/jpeg"},
    {".jpeg", "JPEG Bitmap", "jpeg.ico", "image/jpeg"},
    {".jpe", "JPEG Bitmap", "jpe.ico", "image/jpeg"},
    {".jif", "JPEG Bitmap", "jif.ico", "image/jpeg", true},
    {".j2k", "JPEG2000", "j2k.ico", "image/x-jp2-codestream"},
    {".jpc", "JPEG2000", "jpc.ico", "image/x-jp2-codestream"},
    {".j2c", "JPEG2000", "j2c.ico", "image/x-jp2-codestream"},
    {".jp2", "JPEG2000", "jp2.ico", "image/jp2"},
    {".psd", "Adobe Photoshop PSD", "psd.ico", "image/vnd.adobe.photoshop"},
    {".gif", "CompuServe GIF", "gif.ico", "image/gif"},
    {".tga", "TARGA Bitmap", "tga.ico", "image/x-tga"},
    {".targa", "TARGA Bitmap", "targa.ico", "image/x-tga", true},
    {".vda", "TARGA Bitmap", "vda.ico", "image/x-tga"},
    {".icb", "TARGA Bitmap", "icb.ico", "image/x-tga"},
    {".vst", "TARGA Bitmap", "vst.ico", "image/x-tga"},
    {".pix", "TARGA Bitmap", "pix.ico", "image/x-tga", true},
    {".pcx", "PaintBrush", "pcx.ico", "image/vnd.zbrush.pcx"},
    {".wmf", "Windows Metafile", "wmf.ico", "image/wmf"},
    {".emf", "Enhanced Windows Metafile", "emf.ico", "image/emf"},
    {".png", "Portable Network Graphics", "png.ico", "image/png"},
    {".tif", "TIFF Bitmap", "tif.ico", "image/tiff"},
    {".tiff", "TIFF Bitmap", "tiff.ico", "image/tiff"},
    {".fax", "TIFF Bitmap", "fax.ico", "image/tiff", true},
    {".g3n", "TIFF Bitmap", "g3n.ico", "image/tiff", true},
    {".g3f", "TIFF Bitmap", "g3f.ico", "image/tiff", true},
    {".xif", "TIFF Bitmap", "xif.ico", "image/tiff", true},
    {".pxm", "Portable PixMap", "pxm.ico", "image/x-portable-pixmap", true},
    {".ppm", "Portable PixMap", "ppm.ico", "image/x-portable-pixmap"},
    {".pgm", "Portable GrayMap", "pgm.ico", "image/x-portable-graymap"},
    {".pbm", "Portable BitMap", "pbm.ico", "image/x-portable-bitmap"},
    {".wbmp", "Wireless Bitmap", "wbmp.ico", "image/vnd.wap.wbmp"},
    {".crw", "RAW Camera Format", "raw.ico", "image/x-canon-crw"},
    {".cr2", "RAW Camera Format", "raw.ico", "image/x-canon-cr2"},
    {".nef", "RAW Camera Format", "raw.ico", "image/x-nikon-nef"},
    {".raw", "RAW Camera Format", "raw.ico", "image/x-panasonic-rw"},
    {".pef", "RAW Camera Format", "raw.ico", "image/x-pentax-pef"},
    {".raf", "RAW Camera Format", "raw.ico", "image/x-fuji-raf"},
    {".x3f", "RAW Camera Format", "raw.ico", "image/x-sigma-x3f"},
    {".bay", "RAW Camera Format", "raw.ico", "image/x-dcraw", true},
    {".orf", "RAW Camera Format", "raw.ico", "image/x-olympus-orf"},
    {".mrw", "RAW Camera Format", "raw.ico", "image/x-minolta-mrw"},
    {".srf", "RAW Camera Format", "raw.ico", "image/x-sony-srf"},
}};

// A key file (mimeapps.list) edited line by line, so that everything we do not touch
// stays exactly as it was.
class TKeyFileLines {
 public:
  // Splits on newline only, and a final newline adds no empty line: "a\nb\n" gives "a" and "b",
  // while "a\n\nb" gives "a", "" and "b". Carriage returns stay on their lines.
  explicit TKeyFileLines(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      lines_.emplace_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
  }

  std::optional<std::string> Get(std::string_view section, std::string_view key) const {
    const size_t at = FindKey(section, key);
    if (at == npos) return std::nullopt;
    return std::string(ValueOf(lines_[at]));
  }

  // Replaces an existing key's line in place. Otherwise it appends a new section at the end, after
  // a blank line unless the file already ends blank, or inserts the key right after the section's
  // last non-blank line, so blank lines before the next header stay where they were.
  void Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + "=" + std::string(value);
    if (const size_t at = FindKey(section, key); at != npos) {
      lines_[at] = line;
      return;
    }
    const size_t header = FindSection(section);
    if (header == npos) {
      if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
      std::string header = "[";
      header.append(section);
      header += ']';
      lines_.push_back(std::move(header));
      lines_.push_back(line);
      return;
    }
    size_t last = header;  // after the section's last non-blank line
    for (size_t i = header + 1; i < lines_.size() && !IsHeader(lines_[i]); ++i)
      if (!Trim(lines_[i]).empty()) last = i;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last + 1), line);
  }

  void Remove(std::string_view section, std::string_view key) {
    // Only the first matching line in the section is removed; a later duplicate of the key stays.
    if (const size_t at = FindKey(section, key); at != npos) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  std::string Text() const {
    std::string out;
    // Every line, the last included, ends with a newline, so a file without a final newline gains
    // one.
    for (const auto& l : lines_) (out += l) += '\n';
    return out;
  }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // A carriage return is cut only at the end, so files with CRLF endings still match headers and
  // keys.
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }
  static bool IsHeader(std::string_view line) {
    line = Trim(line);
    return !line.empty() && line.front() == '[';
  }
  static std::string_view ValueOf(std::string_view line) {
    const size_t eq = line.find('=');
    // Called only on lines FindKey returned, which always contain '='.
    return Trim(line.substr(eq + 1));
  }
  size_t FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string_view l = Trim(lines_[i]);
      // A header matches only exactly after outer trimming: "[Default Applications]" matches, "[
      // Default Applications ]" does not. Section names compare case-sensitively, while keys
      // compare without ASCII case.
      if (l.size() == section.size() + 2 && l.front() == '[' && l.back() == ']' && l.substr(1, section.size()) == section)
        return i;
    }
    return npos;
  }
  size_t FindKey(std::string_view section, std::string_view key) const {
    const size_t header = FindSection(section);
    if (header == npos) return npos;
    for (size_t i = header + 1; i < lines_.size() && !IsHeader(lines_[i]); ++i) {
      const std::string_view l = Trim(lines_[i]);
      const size_t eq = l.find('=');
      // Blank lines, lines starting with '#' and lines without '=' are skipped, and the scan stops
      // at the next header.
      if (!l.empty() && l.front() != '#' && eq != std::string_view::npos && EqualsNoCaseAscii(Trim(l.substr(0, eq)), key))
        return i;
    }
    return npos;
  }

  std::vector<std::string> lines_;
};

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Sequence length from the lead byte: 0xxxxxxx gives one, 110xxxxx two, 1110xxxx three,
    // 11110xxx four. Any other lead byte, such as a stray 10xxxxxx continuation, fails.
    const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The escapes of a desktop-entry string value.
std::string EscapeDesktopString(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The open command as the classes key records it: the quoted program, the quoted file.
std::string OpenCommandOf(const std::filesystem::path& program) {
  // Example: the program /opt/app/bin/viewer gives "/opt/app/bin/viewer" "%1", quotes included.
  std::string command = "\"";
  command += program.string();
  command += "\" \"%1\"";
  return command;
}

// The value written as the default for each MIME type: our desktop file name followed by ';', the
// list form mimeapps.list uses.
std::string OurDefaultEntry() { return std::string(kDesktopFileName) + ";"; }

// Only the first entry of the ';'-separated list counts, with spaces trimmed: a value listing our
// desktop file first is ours, one listing it second is not.
bool IsOurEntry(std::string_view value) {
  const size_t semi = value.find(';');
  std::string_view first = value.substr(0, semi);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  return first == kDesktopFileName;
}

std::string MimePackageText(const std::set<size_t>& rows) {
  // Rows are grouped by MIME type in the order each type is first seen, which is ascending row
  // index because the set is ordered; each group becomes one mime-type element with one glob per
  // extension.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> byType;
  for (size_t r : rows) {
    const auto& row = kRows[r];
    auto it = std::find_if(byType.begin(), byType.end(), [&](const auto& e) { return e.first == row.mimeType; });
    if (it == byType.end()) it = byType.insert(byType.end(), {row.mimeType, {}});
    it->second.push_back(row.extension);
  }
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const auto& [type, extensions] : byType) {
    out += "  <mime-type type=\"" + std::string(type) + "\">\n";
    if (type == "image/x-dcx") out += "    <comment>Multipage PCX image</comment>\n    <generic-icon name=\"image-x-generic\"/>\n";
    for (auto ext : extensions) out += "    <glob pattern=\"*" + std::string(ext) + "\"/>\n";
    out += "  </mime-type>\n";
  }
  out += "</mime-info>\n";
  return out;
}

// Runs a program found on PATH with fixed arguments (no shell); waits for it.
void RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Standard output and error of the helper go to /dev/null, so it prints nothing into the
  // program's terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0]; a spawn failure is ignored, as is the child's exit
  // status.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    // waitpid is retried after a signal interrupts it, so this returns only once the child has
    // exited or the wait fails some other way.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

// The freedesktop files one batch of changes reads and writes once.
struct TDesktopSide {
  const TAssociationEnvironment& env;
  TKeyFileLines mimeApps;
  // Each flag makes one write happen at most once per batch: mimeapps.list in Apply, the desktop
  // file in Associate.
  bool mimeAppsChanged = false;
  bool desktopFileWritten = false;

  explicit TDesktopSide(const TAssociationEnvironment& e)
      : env(e), mimeApps(platform::ReadWholeFile(e.configHome / "mimeapps.list").value_or("")) {}
  std::filesystem::path MimeAppsFile() const { return env.configHome / "mimeapps.list"; }
};

const std::array<TAssociationRow, kAssociationCount>& AssociationTable() { return kRows; }

std::vector<std::string> AssociationLabels() {
  std::vector<std::string> labels;
  for (const auto& row : kRows) {
    // Only a–z are raised and digits stay: ".jpeg" becomes "JPEG" and ".j2k" becomes "J2K".
    std::string label(row.extension.substr(1));
    for (char& c : label)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    labels.push_back(std::move(label));
  }
  return labels;
}

std::string ProgramIdOf(const TAssociationRow& row) { return "Pictoralynx." + std::string(row.extension.substr(1)); }

TAssociationEnvironment TAssociationEnvironment::FromProcess() {
  return {platform::ExecutablePath(), platform::XdgDataHome(), platform::XdgConfigHome(), true};
}

std::string QuoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // The Exec quoting escapes these four characters with a backslash inside the double quotes and
    // doubles each percent sign. The result is then escaped again as a desktop string, so one
    // backslash in the path ends up as four: a\b gives "a\\\\b" in the file, and 50% gives "50%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent sign, never a field code
    quoted += c;
  }
  quoted += '"';
  return EscapeDesktopString(quoted);
}

std::string DesktopFileText(const std::filesystem::path& program) {
  std::set<std::string_view> seen;
  std::string mimeTypes;
  // Each MIME type appears once, in table order of first appearance, each followed by ';'.
  for (const auto& row : kRows)
    if (seen.insert(row.mimeType).second) (mimeTypes += row.mimeType) += ';';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Pictoralynx\n"
         "GenericName=Image Viewer\n"
         "Comment=Browse, view, edit and convert images\n"
         "Icon=image-x-generic\n"
         "Exec=" + QuoteExecArgument(program.string()) + " %f\n"
         "TryExec=" + EscapeDesktopString(program.string()) + "\n"
         "Terminal=false\n"
         "Categories=Graphics;2DGraphics;RasterGraphics;Viewer;\n"
         "MimeType=" + mimeTypes + "\n";
}

TAssociations::TAssociations(reg::TRegistryStore& store, TAssociationEnvironment env)
    : store_(store), env_(std::move(env)) {}

bool TAssociations::IsAssociated(size_t row) const {
  // Only the per-user extension key decides the state; the class keys Associate also writes are
  // not consulted.
  TRegKey key(store_, THive::CurrentUser, std::string(kFileExtsKey) + "\\" + std::string(kRows[row].extension));
  return key.ReadString("Progid") == ProgramIdOf(kRows[row]);
}

std::vector<bool> TAssociations::ReadStates() const {
  std::vector<bool> states(kAssociationCount, false);
  try {
    for (size_t i = 0; i < kAssociationCount; ++i) states[i] = IsAssociated(i);
  } catch (const std::exception&) {
  }
  return states;
}

// Writes in order: the per-user Progid, the class-root extension default, the id's class key with
// type name, icon and open command, then the desktop side. An exception part way leaves the
// earlier writes in place.
void TAssociations::Associate(size_t r, TDesktopSide& desktop) {
  const TAssociationRow& row = kRows[r];
  const std::string id = ProgramIdOf(row);
  const std::string ext(row.extension);

  // Nothing else on this system creates the Explorer key, so it is made when missing.
  TRegKey fileExt(store_, THive::CurrentUser, std::string(kFileExtsKey) + "\\" + ext, true);
  // The backup is taken only when the current value is not already ours, so associating twice
  // keeps the first previous owner instead of overwriting it with our own id.
  if (const std::string old = fileExt.ReadString("Progid"); old != id) fileExt.WriteString(kBackupValueName, old);
  fileExt.WriteString("Progid", id);

  TRegKey extClass(store_, THive::ClassesRoot, ext, true);
  if (const std::string old = extClass.ReadString(""); old != id) extClass.WriteString(kBackupValueName, old);
  extClass.WriteString("", id);

  const std::filesystem::path folder = env_.program.parent_path();
  TRegKey(store_, THive::ClassesRoot, id, true).WriteString("", row.typeName);
  TRegKey(store_, THive::ClassesRoot, id + "\\DefaultIcon", true)
      .WriteString("", (folder / "Icons" / row.iconFile).string() + ", 0");
  TRegKey(store_, THive::ClassesRoot, id + "\\Shell\\Open\\Command", true)
      .WriteString("", OpenCommandOf(env_.program));

  // The desktop side: our entry, then the default for the MIME type, the old one kept.
  if (!desktop.desktopFileWritten) {
    if (!ValidUtf8(env_.program.string())) throw std::runtime_error("program path is not UTF-8");
    if (!platform::WriteFileAtomically(env_.dataHome / "applications" / kDesktopFileName, DesktopFileText(env_.program), 0644))
      throw std::runtime_error("cannot write the desktop file");
    desktop.desktopFileWritten = true;
  }
  const std::string mime(row.mimeType);
  const std::string current = desktop.mimeApps.Get(kDefaultApplications, mime).value_or("");
  // When our entry already leads the default, neither the backup nor the file is touched, so the
  // saved previous default survives repeated associations.
  if (!IsOurEntry(current)) {
    TRegKey(store_, THive::CurrentUser, std::string(kMimeBackupKey), true).WriteString(mime, current);
    desktop.mimeApps.Set(kDefaultApplications, mime, OurDefaultEntry());
    desktop.mimeAppsChanged = true;
  }
}

void TAssociations::Restore(size_t r, TDesktopSide& desktop) {
  const TAssociationRow& row = kRows[r];
  const std::string id = ProgramIdOf(row);
  const std::string ext(row.extension);

  TRegKey fileExt(store_, THive::CurrentUser, std::string(kFileExtsKey) + "\\" + ext, true);
  const std::string oldProgid = fileExt.ReadString(kBackupValueName);
  // A backup naming our own id is not given back; the value is set empty instead.
  fileExt.WriteString("Progid", oldProgid != id ? oldProgid : std::string());

  TRegKey extClass(store_, THive::ClassesRoot, ext, true);
  const std::string oldClass = extClass.ReadString(kBackupValueName);
  extClass.WriteString("", oldClass != id ? oldClass : std::string());

  // Deleting the class key removes the type name, icon and open command; the backup values on the
  // extension keys stay.
  store_.DeleteKey(THive::ClassesRoot, id);

  // The MIME type goes back to its former default once no associated extension uses it.
  for (size_t other = 0; other < kAssociationCount; ++other)
    if (other != r && kRows[other].mimeType == row.mimeType && IsAssociated(other)) return;
  const std::string mime(row.mimeType);
  const auto current = desktop.mimeApps.Get(kDefaultApplications, mime);
  if (!current || !IsOurEntry(*current)) return;  // someone chose another program since
  const std::string backup = TRegKey(store_, THive::CurrentUser, std::string(kMimeBackupKey)).ReadString(mime);
  // An empty backup, or one that is our own entry, leaves no other default to return to, so the
  // key is removed rather than set.
  if (backup.empty() || IsOurEntry(backup))
    desktop.mimeApps.Remove(kDefaultApplications, mime);
  else
    desktop.mimeApps.Set(kDefaultApplications, mime, backup);
  desktop.mimeAppsChanged = true;
}

void TAssociations::Set(size_t row, bool on) { Apply({{row, on}}); }

void TAssociations::Apply(const std::vector<TAssociationChange>& changes) {
  TDesktopSide desktop(env_);
  for (const auto& change : changes) {
    // A row index out of range is skipped without error.
    if (change.row >= kAssociationCount) continue;
    try {
      if (change.associate)
        Associate(change.row, desktop);
      else
        Restore(change.row, desktop);
    } catch (const std::exception&) {
      // A row that cannot be written keeps what it reached; the dialog shows the real
      // state the next time it is filled.
    }
  }
  // Flushed once after all rows, including rows that failed part way.
  store_.Flush();
  if (desktop.mimeAppsChanged)
    platform::WriteFileAtomically(desktop.MimeAppsFile(), desktop.mimeApps.Text(), 0644);

  // Globs for the associated extensions the shared database does not know.
  std::set<size_t> extra;
  // States are read back from the store after the batch, so the glob package follows what was
  // actually written rather than what was asked.
  const auto states = ReadStates();
  for (size_t i = 0; i < kAssociationCount; ++i)
    if (kRows[i].extraGlob && states[i]) extra.insert(i);
  const auto mimeFolder = env_.dataHome / "mime";
  const auto package = mimeFolder / "packages" / kMimePackageName;
  const auto existing = platform::ReadWholeFile(package);
  bool changed = false;
  if (extra.empty()) {
    std::error_code ec;
    // remove returns false when the file did not exist, so an absent package causes no database
    // update.
    changed = std::filesystem::remove(package, ec);
  } else if (const std::string text = MimePackageText(extra); existing != text) {
    changed = platform::WriteFileAtomically(package, text, 0644);
  }
  // The database is rebuilt only for the data-home mime folder, only when the package was written
  // or removed, and only if the environment allows it.
  if (changed && env_.updateMimeDatabase) RunQuietly({"update-mime-database", mimeFolder.string()});
}

}  // namespace px::shell
