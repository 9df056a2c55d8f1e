/*
 * Builds a tabbed editor for the per-format save settings of TConversionOptions, one tab per
 * target format, and copies values between the widgets and the options through a table of
 * bindings. Each binding ties one spin box, check box or radio group to a member of
 * TConversionOptions and to the format whose tab holds it. Prepare shows only the tab of the
 * chosen format and fills it; Fill and Read touch only that format's bindings, so the other
 * formats' settings pass through unchanged. The free function EditFormatOptions reuses one dialog
 * per parent, applies the language texts to it and runs it modally.
 */
#include "conversion/dialog/format_options_dialog.h"

#include <cmath>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace px::conversion::dialog {

namespace {

// Uses an explicit length because a string_view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Shared by the JPEG and TIFF tabs; the stored option is the chosen item's position in this list,
// so reordering it changes what saved values mean.
const QStringList kColorSpaces = {"RGB (separate RGB channels)", "GRAYLEV (unique intensity channel, gray levels)",
                                  "YCbCr (three channels)", "CMYK (four channels: Cyan, Magenta, Yellow, Black)",
                                  "YCbCrK (four channels: YCbCr and Black)"};
const QStringList kTiffCompressions = {
    "UNCOMPRESSED (uncompressed TIFF)",
    "CCITT1D (bilevel Huffman compression)",
    "G3FAX1D (bilevel Group 3 CCITT compression, monodimensional)",
    "G3FAX2D (bilevel Group 3 CCITT compression, bidimensional)",
    "G4FAX (bilevel Group 4 CCITT compression, bidimensional)",
    "LZW (LZW compression)",
    "JPEG (JPEG compression)",
    "PACKBITS (RLE compression)"};

// The object names given by these helpers are the keys that SetControlCaption, ClearListItems and
// AddListItem look up when language texts are applied.
QSpinBox* Spin(const char* name, int lo, int hi, QWidget* parent) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  s->setRange(lo, hi);
  return s;
}

QCheckBox* Check(const char* name, const QString& text, QWidget* parent) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

QGroupBox* Group(const char* name, const QString& title, QWidget* parent) {
  auto* g = new QGroupBox(title, parent);
  g->setObjectName(QString::fromLatin1(name));
  return g;
}

QLabel* Label(const char* name, const QString& text, QWidget* parent, bool wrap = false) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(wrap);
  return l;
}

// A spin edit with its caption and the description beneath.
void AddSpinRow(QVBoxLayout* into, QLabel* caption, QSpinBox* spin, QLabel* description) {
  // The stretch keeps the caption and spin box together at the left; a null description adds no
  // second row.
  auto* row = new QHBoxLayout;
  row->addWidget(caption);
  row->addWidget(spin);
  row->addStretch();
  into->addLayout(row);
  if (description) into->addWidget(description);
}

}  // namespace

// Tabs are added in a fixed order and their indexes are later addressed by a TTargetFormat value
// (page_), so the order here has to follow that enum: JPEG at index 0, BMP at 1, and so on to PDF.
TfmFormatOptions::TfmFormatOptions(reg::TRegistryStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("TfmFormatOptions"));
  setWindowTitle(QStringLiteral("Format Options"));
  pcFormatOptions = new QTabWidget(this);
  pcFormatOptions->setObjectName(QStringLiteral("pcFormatOptions"));
  // Each call appends a tab, so its index is the number of tabs added before it.
  auto page = [this](const char* name, const char* caption) {
    auto* w = new QWidget(pcFormatOptions);
    w->setObjectName(QString::fromLatin1(name));
    pcFormatOptions->addTab(w, QString::fromLatin1(caption));
    return w;
  };

  // JPEG
  QWidget* jpeg = page("tsJPEG", "JPEG");
  auto* gbQuality = Group("gbJPEG_ImageQuality", "Image quality", jpeg);
  seJPEG_Quality = Spin("seJPEG_Quality", 1, 100, gbQuality);
  seJPEG_Smooth = Spin("seJPEG_Smooth", 0, 100, gbQuality);
  auto* q = new QVBoxLayout(gbQuality);
  AddSpinRow(q, Label("lbJPEG_Quality", "Quality:", gbQuality), seJPEG_Quality,
             Label("lbJPEG_QualityDescription", "1 = smallest file, 100 = best quality", gbQuality, true));
  AddSpinRow(q, Label("lbJPEG_Smooth", "Smoothing:", gbQuality), seJPEG_Smooth,
             Label("lbJPEG_SmoothDescription", "0 = no smoothing, 100 = strongest", gbQuality, true));
  auto* gbEncoding = Group("gbJPEG_Encoding", "Encoding", jpeg);
  cbJPEG_Progressive = Check("cbJPEG_Progressive", "Progressive", gbEncoding);
  cbJPEG_OptimalHuffman = Check("cbJPEG_OptimalHuffman", "Optimal Huffman tables", gbEncoding);
  auto* e = new QVBoxLayout(gbEncoding);
  e->addWidget(cbJPEG_Progressive);
  e->addWidget(cbJPEG_OptimalHuffman);
  // The radio group's item index is what gets stored, e.g. choosing "FLOAT" stores 2 in
  // JPEG_DCTMethod.
  rgJPEG_DCTMethod = new TRadioGroup("rgJPEG_DCTMethod", {"ISLOW", "IFAST", "FLOAT"}, 1, jpeg);
  rgJPEG_DCTMethod->setTitle(QStringLiteral("DCT method"));
  rgJPEG_ColorSpace = new TRadioGroup("rgJPEG_ColorSpace", kColorSpaces, 1, jpeg);
  rgJPEG_ColorSpace->setTitle(QStringLiteral("Colour space"));
  auto* jl = new QGridLayout(jpeg);
  jl->addWidget(gbQuality, 0, 0);
  jl->addWidget(gbEncoding, 1, 0);
  jl->addWidget(rgJPEG_DCTMethod, 2, 0);
  jl->addWidget(rgJPEG_ColorSpace, 0, 1, 3, 1);

  // BMP
  QWidget* bmp = page("tsBMP", "BMP");
  rgBMP_Compression = new TRadioGroup("rgBMP_Compression", {"Uncompressed", "RLE"}, 1, bmp);
  rgBMP_Compression->setTitle(QStringLiteral("Compression"));
  rgBMP_Version = new TRadioGroup("rgBMP_Version",
                                  {"BM (old Windows bitmap)", "BM3 (Windows 3.x or newer bitmap)",
                                   "BMOS2V1 (IBM OS/2 version 1.x bitmap)", "BMOS2V2 (IBM OS/2 version 2.x bitmap)"},
                                  1, bmp);
  rgBMP_Version->setTitle(QStringLiteral("Version"));
  auto* bl = new QVBoxLayout(bmp);
  bl->addWidget(rgBMP_Compression);
  bl->addWidget(rgBMP_Version);
  bl->addStretch();

  // PNG
  QWidget* png = page("tsPNG", "PNG");
  auto* gbPng = Group("gbPNG_Compression", "Compression", png);
  sePNG_Compression = Spin("sePNG_Compression", 0, 9, gbPng);
  auto* pc = new QVBoxLayout(gbPng);
  AddSpinRow(pc, Label("lbPNG_Compression", "Compression:", gbPng), sePNG_Compression,
             Label("lbPNG_CompressionDescription", "0 = fastest, 9 = smallest file", gbPng, true));
  rgPNG_Filter = new TRadioGroup("rgPNG_Filter", {"NONE", "SUB", "PAETH"}, 3, png);
  rgPNG_Filter->setTitle(QStringLiteral("Filter"));
  auto* gbInterlaced = Group("gbPNG_Interlaced", "Interlaced", png);
  cbPNG_Interlaced = Check("cbPNG_Interlaced", "Interlaced", gbInterlaced);
  (new QVBoxLayout(gbInterlaced))->addWidget(cbPNG_Interlaced);
  auto* pl = new QVBoxLayout(png);
  pl->addWidget(gbPng);
  pl->addWidget(rgPNG_Filter);
  pl->addWidget(gbInterlaced);
  pl->addStretch();

  // TGA
  QWidget* tga = page("tsTGA", "TGA");
  auto* gbTga = Group("gbTGA_Compressed", "Compressed", tga);
  cbTGA_Compressed = Check("cbTGA_Compressed", "Compressed", gbTga);
  (new QVBoxLayout(gbTga))->addWidget(cbTGA_Compressed);
  auto* tl = new QVBoxLayout(tga);
  tl->addWidget(gbTga);
  tl->addStretch();

  // TIFF
  QWidget* tiff = page("tsTIFF", "TIFF");
  rgTIFF_Compression = new TRadioGroup("rgTIFF_Compression", kTiffCompressions, 1, tiff);
  rgTIFF_Compression->setTitle(QStringLiteral("Compression"));
  auto* gbTiffQuality = Group("gbTIFF_JPEGQuality", "JPEG quality", tiff);
  seTIFF_JPEGQuality = Spin("seTIFF_JPEGQuality", 1, 100, gbTiffQuality);
  auto* tq = new QVBoxLayout(gbTiffQuality);
  AddSpinRow(tq, Label("lbTIFF_JPEGQuality", "Quality:", gbTiffQuality), seTIFF_JPEGQuality,
             Label("lbTIFF_JPEGQualityDescription", "1 = smallest file, 100 = best quality", gbTiffQuality, true));
  rgTIFF_JPEGColorSpace = new TRadioGroup("rgTIFF_JPEGColorSpace", kColorSpaces, 1, tiff);
  rgTIFF_JPEGColorSpace->setTitle(QStringLiteral("Colour space"));
  auto* fl = new QGridLayout(tiff);
  fl->addWidget(rgTIFF_Compression, 0, 0, 2, 1);
  fl->addWidget(gbTiffQuality, 0, 1);
  fl->addWidget(rgTIFF_JPEGColorSpace, 1, 1);

  // WebP, AVIF, JPEG XL: one group each of a quality, its lossless switches and the
  // encoder's trade of time against size.
  auto spinRow = [](QVBoxLayout* into, QWidget* box, const char* spinName, int lo, int hi, const char* labelName,
                    const char* label, const char* descriptionName, const char* description) {
    QSpinBox* spin = Spin(spinName, lo, hi, box);
    AddSpinRow(into, Label(labelName, QString::fromUtf8(label), box), spin,
               *descriptionName ? Label(descriptionName, QString::fromUtf8(description), box, true) : nullptr);
    return spin;
  };
  QWidget* webp = page("tsWEBP", "WebP");
  auto* gbWebp = Group("gbWEBP_Options", "WebP", webp);
  auto* wl = new QVBoxLayout(gbWebp);
  seWEBP_Quality = spinRow(wl, gbWebp, "seWEBP_Quality", 0, 100, "lbWEBP_Quality", "Quality:",
                           "lbWEBP_QualityDescription", "0 = smallest file, 100 = best quality");
  cbWEBP_Lossless = Check("cbWEBP_Lossless", "Lossless", gbWebp);
  wl->addWidget(cbWEBP_Lossless);
  seWEBP_Method = spinRow(wl, gbWebp, "seWEBP_Method", 0, 6, "lbWEBP_Method", "Method:", "lbWEBP_MethodDescription",
                          "0 = fastest, 6 = smallest file");
  (new QVBoxLayout(webp))->addWidget(gbWebp, 0, Qt::AlignTop);

  QWidget* avif = page("tsAVIF", "AVIF");
  auto* gbAvif = Group("gbAVIF_Options", "AVIF", avif);
  auto* al = new QVBoxLayout(gbAvif);
  seAVIF_Quality = spinRow(al, gbAvif, "seAVIF_Quality", 0, 100, "lbAVIF_Quality", "Quality:",
                           "lbAVIF_QualityDescription", "0 = smallest file, 100 = lossless");
  seAVIF_Speed = spinRow(al, gbAvif, "seAVIF_Speed", 0, 10, "lbAVIF_Speed", "Speed:", "lbAVIF_SpeedDescription",
                         "0 = slowest and smallest, 10 = fastest");
  (new QVBoxLayout(avif))->addWidget(gbAvif, 0, Qt::AlignTop);

  QWidget* jxl = page("tsJXL", "JPEG XL");
  auto* gbJxl = Group("gbJXL_Options", "JPEG XL", jxl);
  auto* xl = new QVBoxLayout(gbJxl);
  seJXL_Quality = spinRow(xl, gbJxl, "seJXL_Quality", 0, 100, "lbJXL_Quality", "Quality:", "lbJXL_QualityDescription",
                          "0 = smallest file, 100 = best quality");
  cbJXL_Lossless = Check("cbJXL_Lossless", "Lossless", gbJxl);
  xl->addWidget(cbJXL_Lossless);
  seJXL_Effort = spinRow(xl, gbJxl, "seJXL_Effort", 1, 9, "lbJXL_Effort", "Effort:", "lbJXL_EffortDescription",
                         "1 = fastest, 9 = smallest file");
  cbJXL_LosslessJPEG = Check("cbJXL_LosslessJPEG", "Keep JPEG sources' data (recompressed losslessly)", gbJxl);
  xl->addWidget(cbJXL_LosslessJPEG);
  (new QVBoxLayout(jxl))->addWidget(gbJxl, 0, Qt::AlignTop);

  QWidget* gif = page("tsGIF", "GIF");
  auto* gbGif = Group("gbGIF_Interlaced", "Interlaced", gif);
  cbGIF_Interlaced = Check("cbGIF_Interlaced", "Interlaced", gbGif);
  (new QVBoxLayout(gbGif))->addWidget(cbGIF_Interlaced);
  (new QVBoxLayout(gif))->addWidget(gbGif, 0, Qt::AlignTop);

  QWidget* pcx = page("tsPCX", "PCX");
  auto* gbPcx = Group("gbPCX_Compressed", "Compressed", pcx);
  cbPCX_Compressed = Check("cbPCX_Compressed", "Compressed (RLE)", gbPcx);
  (new QVBoxLayout(gbPcx))->addWidget(cbPCX_Compressed);
  (new QVBoxLayout(pcx))->addWidget(gbPcx, 0, Qt::AlignTop);

  QWidget* jp2 = page("tsJ2000", "JPEG2000");
  auto* gbJ2k = Group("gbJ2000_Rate", "Compression rate", jp2);
  auto* jr = new QVBoxLayout(gbJ2k);
  seJ2000_Rate = spinRow(jr, gbJ2k, "seJ2000_Rate", 1, 100, "lbJ2000_Rate", "Rate (%):", "lbJ2000_RateDescription",
                         "Size as a share of the uncompressed image; 100 = lossless");
  rgJ2000_ScalableBy = new TRadioGroup("rgJ2000_ScalableBy", {"Quality layers first", "Resolution first"}, 1, jp2);
  rgJ2000_ScalableBy->setTitle(QStringLiteral("Progression"));
  auto* j2l = new QVBoxLayout(jp2);
  j2l->addWidget(gbJ2k);
  j2l->addWidget(rgJ2000_ScalableBy);
  j2l->addStretch();

  // PostScript and PDF: the paper in points and the coding of the page's picture.
  auto paperPage = [&](const char* pageName, const char* caption, const char* groupName, const char* widthName,
                       const char* widthLabel, const char* heightName, const char* heightLabel, QSpinBox*& width,
                       QSpinBox*& height, TRadioGroup*& radio, const char* radioName, const QStringList& items) {
    QWidget* w = page(pageName, caption);
    auto* gbPaper = Group(groupName, "Paper size (points)", w);
    auto* pl = new QVBoxLayout(gbPaper);
    // Paper sizes are limited to 1 to 14400 points, and QSpinBox clamps any value outside that
    // range.
    width = spinRow(pl, gbPaper, widthName, 1, 14400, widthLabel, "Width:", "", "");
    height = spinRow(pl, gbPaper, heightName, 1, 14400, heightLabel, "Height:", "", "");
    radio = new TRadioGroup(radioName, items, 1, w);
    radio->setTitle(QStringLiteral("Compression"));
    auto* l = new QVBoxLayout(w);
    l->addWidget(gbPaper);
    l->addWidget(radio);
    l->addStretch();
  };
  paperPage("tsPS", "PostScript", "gbPS_Paper", "sePS_PaperWidth", "lbPS_PaperWidth", "sePS_PaperHeight",
            "lbPS_PaperHeight", sePS_PaperWidth, sePS_PaperHeight, rgPS_Compression, "rgPS_Compression",
            {"Run-length", "CCITT Group 4 (bilevel images)", "CCITT Group 3 (bilevel images)", "JPEG (colour images)"});
  paperPage("tsPDF", "PDF", "gbPDF_Paper", "sePDF_PaperWidth", "lbPDF_PaperWidth", "sePDF_PaperHeight",
            "lbPDF_PaperHeight", sePDF_PaperWidth, sePDF_PaperHeight, rgPDF_Compression, "rgPDF_Compression",
            {"Uncompressed", "Run-length (bilevel images)", "CCITT Group 4 (bilevel images)",
             "CCITT Group 3 (bilevel images)", "JPEG", "LZW"});

  btOK = new QPushButton(QStringLiteral("OK"), this);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));
  btReset = new QPushButton(QStringLiteral("&Reset"), this);
  btReset->setObjectName(QStringLiteral("btReset"));
  cbSaveAsDefaults = Check("cbSaveAsDefaults", "&Save as defaults", this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cbSaveAsDefaults);
  buttons->addStretch();
  buttons->addWidget(btReset);
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(pcFormatOptions);
  outer->addLayout(buttons);

  using O = TConversionOptions;
  // Every binding holds exactly one widget; spin boxes and radio groups write an int member, check
  // boxes a bool member, and the unused pointers stay null.
  auto spin = [this](TTargetFormat f, QSpinBox* s, int O::*m) { bindings_.push_back({f, s, nullptr, nullptr, m, nullptr}); };
  auto check = [this](TTargetFormat f, QCheckBox* c, bool O::*m) {
    bindings_.push_back({f, nullptr, c, nullptr, nullptr, m});
  };
  auto radio = [this](TTargetFormat f, TRadioGroup* r, int O::*m) {
    bindings_.push_back({f, nullptr, nullptr, r, m, nullptr});
  };
  spin(tfJPEG, seJPEG_Quality, &O::JPEG_Quality);
  spin(tfJPEG, seJPEG_Smooth, &O::JPEG_Smooth);
  check(tfJPEG, cbJPEG_Progressive, &O::JPEG_Progressive);
  check(tfJPEG, cbJPEG_OptimalHuffman, &O::JPEG_OptimalHuffman);
  radio(tfJPEG, rgJPEG_DCTMethod, &O::JPEG_DCTMethod);
  radio(tfJPEG, rgJPEG_ColorSpace, &O::JPEG_ColorSpace);
  radio(tfBMP, rgBMP_Compression, &O::BMP_Compression);
  radio(tfBMP, rgBMP_Version, &O::BMP_Version);
  spin(tfPNG, sePNG_Compression, &O::PNG_Compression);
  radio(tfPNG, rgPNG_Filter, &O::PNG_Filter);
  check(tfPNG, cbPNG_Interlaced, &O::PNG_Interlaced);
  check(tfTGA, cbTGA_Compressed, &O::TGA_Compressed);
  radio(tfTIFF, rgTIFF_Compression, &O::TIFF_Compression);
  spin(tfTIFF, seTIFF_JPEGQuality, &O::TIFF_JPEGQuality);
  radio(tfTIFF, rgTIFF_JPEGColorSpace, &O::TIFF_JPEGColorSpace);
  spin(tfWEBP, seWEBP_Quality, &O::WEBP_Quality);
  check(tfWEBP, cbWEBP_Lossless, &O::WEBP_Lossless);
  spin(tfWEBP, seWEBP_Method, &O::WEBP_Method);
  spin(tfAVIF, seAVIF_Quality, &O::AVIF_Quality);
  spin(tfAVIF, seAVIF_Speed, &O::AVIF_Speed);
  spin(tfJXL, seJXL_Quality, &O::JXL_Quality);
  check(tfJXL, cbJXL_Lossless, &O::JXL_Lossless);
  spin(tfJXL, seJXL_Effort, &O::JXL_Effort);
  check(tfJXL, cbJXL_LosslessJPEG, &O::JXL_LosslessJPEG);
  check(tfGIF, cbGIF_Interlaced, &O::GIF_Interlaced);
  check(tfPCX, cbPCX_Compressed, &O::PCX_Compressed);
  spin(tfJP2, seJ2000_Rate, &O::J2000_Rate);
  radio(tfJP2, rgJ2000_ScalableBy, &O::J2000_ScalableBy);
  spin(tfPS, sePS_PaperWidth, &O::PS_PaperWidth);
  spin(tfPS, sePS_PaperHeight, &O::PS_PaperHeight);
  radio(tfPS, rgPS_Compression, &O::PS_Compression);
  spin(tfPDF, sePDF_PaperWidth, &O::PDF_PaperWidth);
  spin(tfPDF, sePDF_PaperHeight, &O::PDF_PaperHeight);
  radio(tfPDF, rgPDF_Compression, &O::PDF_Compression);

  connect(btOK, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Reset fills the tab from freshly constructed options after ResetConversionSection has worked
  // on them for this page only; options_ is not changed, so Cancel after Reset still returns
  // nothing and keeps the caller's values.
  connect(btReset, &QPushButton::clicked, this, [this] {
    TConversionOptions factory;
    ResetConversionSection(factory, page_);
    Fill(factory);
  });
  // All tabs start hidden; Prepare shows the one for the format being edited and done hides it
  // again.
  for (int i = 0; i < pcFormatOptions->count(); ++i) pcFormatOptions->setTabVisible(i, false);
}

void TfmFormatOptions::Prepare(const TConversionOptions& options, TTargetFormat format) {
  options_ = options;
  // A format that FindTargetFormat does not find falls back to the JPEG tab, so page_ is always a
  // valid tab index.
  page_ = FindTargetFormat(format) ? format : tfJPEG;
  pcFormatOptions->setTabVisible(page_, true);
  pcFormatOptions->setCurrentIndex(page_);
  Fill(options_);
}

void TfmFormatOptions::Fill(const TConversionOptions& options) {
  for (const TBinding& b : bindings_) {
    if (b.format != page_) continue;
    // For example, a stored JPEG_Quality of 0 shows as 1, and OK then writes 1 back.
    if (b.spin) b.spin->setValue(options.*b.intMember);  // held inside its range
    if (b.check) b.check->setChecked(options.*b.boolMember);
    if (b.radio) b.radio->SetItemIndex(options.*b.intMember);
  }
}

// Writes only the current page's members into options, leaving every other member as it was; the
// caller supplies the base values.
void TfmFormatOptions::Read(TConversionOptions& options) const {
  for (const TBinding& b : bindings_) {
    if (b.format != page_) continue;
    if (b.spin) options.*b.intMember = b.spin->value();
    if (b.check) options.*b.boolMember = b.check->isChecked();
    // A group the pack left without a choice keeps the value it had.
    if (b.radio && b.radio->ItemIndex() >= 0) options.*b.intMember = b.radio->ItemIndex();
  }
}

TConversionOptions TfmFormatOptions::Result() const {
  // Starting from the copy made by Prepare keeps the settings of every other format intact; e.g.
  // while editing PNG only PNG_Compression, PNG_Filter and PNG_Interlaced can change.
  TConversionOptions result = options_;
  Read(result);
  return result;
}

void TfmFormatOptions::OnOk() {
  options_ = Result();
  // Only the current format's section is stored as defaults, and only when the box is ticked;
  // otherwise the edit lasts for this conversion alone.
  if (cbSaveAsDefaults->isChecked()) SaveConversionSection(options_, page_, store_);
  accept();
}

// The caller's options are written only on acceptance; any other close leaves them untouched and
// returns false.
bool TfmFormatOptions::Edit(TConversionOptions& options, TTargetFormat format) {
  Prepare(options, format);
  if (exec() != QDialog::Accepted) return false;
  options = options_;
  return true;
}

void TfmFormatOptions::done(int result) {
  // Every way of closing: the next opening shows only its own tab, the box unticked.
  for (int i = 0; i < pcFormatOptions->count(); ++i) pcFormatOptions->setTabVisible(i, false);
  cbSaveAsDefaults->setChecked(false);
  QDialog::done(result);
}

void TfmFormatOptions::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

// Lookup order matters: a button name (push buttons and check boxes alike) wins over a group box,
// which wins over a label, and a name that matches none of them is ignored. findChild searches all
// descendants, so controls inside group boxes and tabs are found.
void TfmFormatOptions::SetControlCaption(std::string_view control, std::string_view text) {
  const QString name = Q(control);
  if (auto* b = findChild<QAbstractButton*>(name))
    b->setText(Q(text));
  else if (auto* g = findChild<QGroupBox*>(name))
    g->setTitle(Q(text));
  else if (auto* l = findChild<QLabel*>(name))
    l->setText(Q(text));
}

// Together with AddListItem this lets the language texts rebuild a radio group's items; a name
// that is not a TRadioGroup is ignored. The stored option remains an index, so replaced items keep
// their positions.
void TfmFormatOptions::ClearListItems(std::string_view control) {
  if (auto* r = findChild<TRadioGroup*>(Q(control))) r->Clear();
}

void TfmFormatOptions::AddListItem(std::string_view control, std::string_view text) {
  if (auto* r = findChild<TRadioGroup*>(Q(control))) r->AddItem(Q(text));
}

bool EditFormatOptions(QWidget* parent, shell::TLanguages& languages, reg::TRegistryStore& store,
                       TConversionOptions& options, TTargetFormat format) {
  // Only a direct child of parent is reused, so the dialog created on the first call is found
  // again on later calls and keeps its widgets and bindings.
  auto* dlg = parent ? parent->findChild<TfmFormatOptions*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!dlg) dlg = new TfmFormatOptions(store, parent);
  // Texts are applied on every call before editing, so a language switch since the last opening
  // takes effect.
  languages.ApplyTexts("Convert Options", *dlg);
  return dlg->Edit(options, format);
}

}  // namespace px::conversion::dialog
