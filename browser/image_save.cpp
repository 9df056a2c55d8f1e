/*
 * Saves the viewer's picture: a non-native save dialog with the format filter table, plus an added
 * Options button that edits the stored options of the format the typed name implies. After the
 * dialog either the source JPEG's coded data is transformed losslessly, after asking the user, or
 * the picture is encoded through WritePicture. WritePicture copies the bitmap, starts from the
 * shown file's parameters, settles orientation, applies the stored format options and writes.
 * SaveShownPicture ties these together and, on success, records the save folder, marks the editor
 * saved and refreshes the file list when the file landed in the folder shown.
 */
#include "browser/image_save.h"

#include <array>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include "browser/main_window.h"
#include "codecs/io/image_io.h"
#include "conversion/conversion_metadata.h"
#include "conversion/dialog/format_options_dialog.h"
#include "platform/registry/registry_store.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// Order matters: SaveFilterList keeps it, the filterSelected handler indexes this array by the
// filter's position, and kDefaultSaveFilter counts into it from 1.
constexpr std::array<TSaveFilter, 16> kFilters = {{
    {"TIFF Bitmap (TIF;TIFF;FAX;G3N;G3F;XIF)", "*.tif *.tiff *.fax *.g3n *.g3f *.xif"},
    {"CompuServe Bitmap (GIF)", "*.gif"},
    {"JPEG Bitmap (JPG;JPEG;JPE;JIF)", "*.jpg *.jpeg *.jpe *.jif"},
    {"PaintBrush (PCX)", "*.pcx"},
    {"Windows Bitmap (BMP;DIB;RLE)", "*.bmp *.dib *.rle"},
    {"Windows Icon (ICO)", "*.ico"},
    {"Portable Network Graphics (PNG)", "*.png"},
    {"Targa Bitmap (TGA;TARGA;VDA;ICB;VST;PIX)", "*.tga *.targa *.vda *.icb *.vst *.pix"},
    {"Portable Pixmap, GrayMap, BitMap (PXM;PPM;PGM;PBM)", "*.pxm *.ppm *.pgm *.pbm"},
    {"Wireless Bitmap (WBMP)", "*.wbmp"},
    {"JPEG2000 (JP2)", "*.jp2"},
    {"JPEG2000 Code Stream (J2K;JPC;J2C)", "*.j2k *.jpc *.j2c"},
    {"PostScript Level 2 (PS;EPS)", "*.ps *.eps"},
    {"Adobe PDF (PDF)", "*.pdf"},
    {"Adobe Photoshop PSD (PSD)", "*.psd"},
    {"Multipage PCX (DCX)", "*.dcx"},
}};

QString Say(const shell::TLanguages& languages, const char* key, const char* english) {
  // The language pack's text for the key, or the English fallback when the pack gives an empty
  // string.
  const std::string text = languages.Text(key);
  return text.empty() ? QString::fromUtf8(english) : QString::fromStdString(text);
}

// Replaces the first %s with a and then, if one remains, the next with b; e.g. "saved as %s: %s"
// with "x.png" and "disk full" gives "saved as x.png: disk full".
QString Fill(QString text, const QString& a, const QString& b = {}) {
  text.replace(text.indexOf(QLatin1String("%s")), 2, a);
  if (text.contains(QLatin1String("%s"))) text.replace(text.indexOf(QLatin1String("%s")), 2, b);
  return text;
}

const conversion::TTargetFormatRow* OptionsFormatFor(const QString& path) {
  // The writer is chosen from the name's extension; the row whose fileType matches it is returned,
  // or null when none does, which the Options button reports as a format without options.
  const int saver = SaverForName(QFile::encodeName(path).toStdString());
  for (const auto& row : conversion::TargetFormats())
    if (row.fileType == saver) return &row;
  return nullptr;
}

bool IsJpegName(const QString& path) { return SaverForName(QFile::encodeName(path).toStdString()) == ioJPEG; }

// The lossless path: the shown JPEG's coded blocks turned into `path`. Returns 1 when
// saved, 0 when the user wants the picture encoded anew, -1 when the save was given up.
int SaveLosslessly(QWidget* parent, const shell::TLanguages& languages, const QString& source, const QString& path,
                   TJpegTransform transform) {
  // Three buttons with their own roles: Lossless goes on to the transform, Encode again returns 0,
  // and Cancel or closing the box (clickedButton is then neither) returns -1.
  QMessageBox ask(QMessageBox::Question, QStringLiteral("Pictoralynx"),
                  Say(languages, "Message_Save_LosslessQ",
                      "The image was only turned or mirrored. Save it without loss of quality, by moving the JPEG "
                      "data instead of encoding it again?"),
                  QMessageBox::NoButton, parent);
  ask.setObjectName(QStringLiteral("LosslessQuestion"));
  QPushButton* lossless = ask.addButton(Say(languages, "Message_Save_Lossless", "&Lossless"), QMessageBox::YesRole);
  QPushButton* encode = ask.addButton(Say(languages, "Message_Save_Encode", "&Encode again"), QMessageBox::NoRole);
  ask.addButton(Say(languages, "Message_Save_Cancel", "Cancel"), QMessageBox::RejectRole);
  lossless->setObjectName(QStringLiteral("Lossless"));
  encode->setObjectName(QStringLiteral("Encode"));
  ask.setDefaultButton(lossless);
  ask.exec();
  if (ask.clickedButton() == encode) return 0;
  if (ask.clickedButton() != lossless) return -1;

  // Both paths are turned into the file system's encoding before going to the transform.
  const std::string from = QFile::encodeName(source).toStdString(), to = QFile::encodeName(path).toStdString();
  TJpegTransformOptions options;
  std::string error;
  // First attempt with default options; on failure `error` holds the reason, shown in the next
  // question.
  if (TransformJpegFile(from, to, transform, options, error)) return 1;
  // Edge blocks that are not whole coding units cannot move; the user may drop them.
  QMessageBox edges(QMessageBox::Question, QStringLiteral("Pictoralynx"),
                    Fill(Say(languages, "Message_Save_TrimQ",
                             "The image cannot be turned without loss as it is: %s\nCut off the edge strip that "
                             "cannot be turned (at most 15 pixels), or encode the image again?"),
                         QString::fromStdString(error)),
                    QMessageBox::NoButton, parent);
  edges.setObjectName(QStringLiteral("TrimQuestion"));
  QPushButton* trim = edges.addButton(Say(languages, "Message_Save_Trim", "&Cut off"), QMessageBox::YesRole);
  QPushButton* again = edges.addButton(Say(languages, "Message_Save_Encode", "&Encode again"), QMessageBox::NoRole);
  edges.addButton(Say(languages, "Message_Save_Cancel", "Cancel"), QMessageBox::RejectRole);
  trim->setObjectName(QStringLiteral("Trim"));
  again->setObjectName(QStringLiteral("Encode"));
  edges.exec();
  if (edges.clickedButton() == again) return 0;
  if (edges.clickedButton() != trim) return -1;
  // Second attempt with the edge strip trimmed; if it fails too, a warning is shown and the save
  // is given up rather than falling back to encoding.
  options.edges = TJpegEdgeBlocks::Trim;
  if (TransformJpegFile(from, to, transform, options, error)) return 1;
  QMessageBox::warning(parent, QStringLiteral("Pictoralynx"),
                       Fill(Say(languages, "Message_Save_Failed", "The image could not be saved as %s: %s. A file that was there is unchanged."),
                            QDir::toNativeSeparators(path), QString::fromStdString(error)));
  return -1;
}

}  // namespace

std::span<const TSaveFilter> SaveFilters() { return kFilters; }

QStringList SaveFilterList() {
  QStringList list;
  for (const TSaveFilter& f : kFilters)
    list << QString::fromLatin1(f.text) + QStringLiteral(" (") + QString::fromLatin1(f.patterns) + QLatin1Char(')');
  return list;
}

QString ProposedSaveName(const QString& currentFile) {
  if (currentFile.isEmpty()) return QStringLiteral("Untitled.jpg");
  // completeBaseName drops only the last extension, so "a.b.png" becomes "a.b.jpg".
  return QFileInfo(currentFile).completeBaseName() + QStringLiteral(".jpg");
}

std::string WritePicture(const TPxBitmap& picture, const TIOParamsVals* source, bool edited, const std::string& path,
                         const conversion::TConversionOptions& options) {
  const int saver = SaverForName(path);
  // A writer of 0 means the extension has none; checked before any copy is made.
  if (saver == 0) return "there is no writer for this file name's extension";
  TPxBitmap bitmap;
  try {
    // The picture is copied so orientation and format steps can change pixels and parameters
    // without touching the shown image; an allocation failure becomes a message instead of an
    // exception.
    bitmap = picture;
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  }
  TImageIO io(&bitmap);
  // The shown file's parameters carry over; without them the parameters are reset for the bitmap.
  // Either way the size is then taken from the bitmap, which may differ after edits.
  if (source) io.Params = *source;
  else io.Params.ResetAllParameters(&bitmap);
  io.Params.Width = bitmap.Width();
  io.Params.Height = bitmap.Height();
  // A thumbnail of the picture before the edits would show another picture.
  if (edited) io.Params.EXIF_Bitmap.reset();
  // Depending on whether the writer KeepsOrientation, the orientation is baked into the pixels or
  // kept in the parameters; false here is reported as a memory failure.
  if (!conversion::SettleOrientation(bitmap, io.Params, conversion::KeepsOrientation(saver)))
    return "not enough memory to turn the image upright";
  // The stored options are applied for every target row whose file type matches the writer.
  for (const auto& row : conversion::TargetFormats())
    if (row.fileType == saver) conversion::ApplyConversionOptions(options, row.index, io.Params);
  try {
    io.SaveToFile(path);
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  } catch (const std::exception& e) {
    return e.what();
  }
  // A write that ended with Aborting set but no exception still fails; LastError gives the reason
  // when it has one.
  if (io.Aborting) return io.LastError.empty() ? "the file could not be written" : io.LastError;
  return {};
}

bool SaveShownPicture(TfmMainForm& window) {
  viewer::TfmViewer* v = window.Viewer();
  // There is nothing to save without a viewer whose editor allows editing.
  if (!v || !v->Editing().CanEdit()) return false;
  viewer::TAppContext& app = window.App();
  auto& state = v->State();
  const auto picture = v->Editing().Picture();

  // With no save folder stored yet, the dialog starts in the folder the browser shows; after a
  // save it starts where the last one went.
  if (app.settings.SavePath.empty()) app.settings.SavePath = QFile::encodeName(window.TreeFolder()).toStdString();
  const QString folder = QFile::decodeName(QByteArray::fromStdString(app.settings.SavePath));
  QFileDialog dialog(v, QString(), folder);
  dialog.setObjectName(QStringLiteral("dlgSave"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The options button lives inside the dialog, so the dialog is Qt's own.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // Hidden entries are listed too.
  dialog.setFilter(dialog.filter() | QDir::Hidden);
  const QStringList filters = SaveFilterList();
  dialog.setNameFilters(filters);
  // kDefaultSaveFilter counts from 1, hence the -1 to index the list.
  dialog.selectNameFilter(filters[kDefaultSaveFilter - 1]);
  dialog.setDefaultSuffix(QStringLiteral("jpg"));
  dialog.selectFile(ProposedSaveName(state.CurrentFileName));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, filters](const QString& filter) {
    const int i = static_cast<int>(filters.indexOf(filter));
    // The default suffix follows the chosen filter's first pattern: "*.tif *.tiff ..." gives
    // section 0 "*.tif", and mid(2) gives "tif".
    if (i >= 0) dialog.setDefaultSuffix(QString::fromLatin1(kFilters[static_cast<size_t>(i)].patterns).section(QLatin1Char(' '), 0, 0).mid(2));
  });

  // Loaded once per dialog; the Options button edits this copy, which the write below then uses.
  conversion::TConversionOptions options = conversion::LoadConversionOptions(reg::UserRegistry());
  auto* optionsButton = new QPushButton(Say(app.languages, "Save_Options", "&Options..."), &dialog);
  optionsButton->setObjectName(QStringLiteral("btOptions"));
  // The button goes on a new row at the bottom of the dialog's grid layout when the dialog has
  // one.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(optionsButton, grid->rowCount(), 0);
  QObject::connect(optionsButton, &QPushButton::clicked, &dialog, [&] {
    // The format of the name typed so far, else of the chosen filter.
    QString name = dialog.selectedFiles().value(0);
    // A name without an extension takes the current default suffix, so "photo" typed under the PNG
    // filter asks for PNG options.
    if (QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + dialog.defaultSuffix();
    if (const auto* row = OptionsFormatFor(name))
      conversion::dialog::EditFormatOptions(v, app.languages, reg::UserRegistry(), options, row->index);
    else
      QMessageBox::information(&dialog, QStringLiteral("Pictoralynx"),
                               Say(app.languages, "Message_Save_NoOptions", "This format has no options to set."));
  });

  // A cancelled dialog or one with no file chosen saves nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const QString path = dialog.selectedFiles().first();
  if (path.isEmpty()) return false;

  // Only turned or mirrored, from a JPEG, into a JPEG: offer to move the coded data.
  const auto turn = v->Editing().Editor().LosslessTransform();
  const auto& params = v->ShownParams();
  bool saved = false;
  // The lossless question comes only when the editor reports a lossless transform, the shown file
  // was read as JPEG and has a name, the target is a JPEG name and there are edits to save.
  if (turn && params && params->FileType == ioJPEG && !state.CurrentFileName.isEmpty() && IsJpegName(path) &&
      v->Editing().Editor().Modified()) {
    const int lossless = SaveLosslessly(v, app.languages, state.CurrentFileName, path, *turn);
    // A cancel anywhere on the lossless path ends the whole save; 0 falls through to a normal
    // encode below.
    if (lossless < 0) return false;
    saved = lossless == 1;
  }
  if (!saved) {
    v->setCursor(Qt::BusyCursor);
    // The edited flag drops the embedded thumbnail whenever the editor holds changes.
    const std::string why = WritePicture(*picture, params.get(), v->Editing().Editor().Modified(),
                                         QFile::encodeName(path).toStdString(), options);
    v->unsetCursor();
    if (!why.empty()) {
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Pictoralynx"),
                      Fill(Say(app.languages, "Message_Save_Failed", "The image could not be saved as %s: %s. A file that was there is unchanged."),
                           QDir::toNativeSeparators(path), QString::fromStdString(why)),
                      QMessageBox::Ok, v);
      box.setObjectName(QStringLiteral("SaveFailed"));
      box.exec();
      return false;
    }
  }
  // Remembered so the next save dialog opens in the same folder.
  app.settings.SavePath = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
  state.SaveDialogFileName = path;
  // The saved name and AfterSave let the browser select the new file once its listing reports it,
  // through the "after save" move.
  state.AfterSave = true;
  v->Editing().Editor().MarkSaved();
  // The list shows the new file at its next refill; in the shown folder that is now.
  if (QDir(QFileInfo(path).absolutePath()) == QDir(window.CurrentFolder())) window.FileModel()->Refresh();
  return true;
}

}  // namespace px::browser
