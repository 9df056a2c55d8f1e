#pragma once
// The format options dialog: one page per target format editing the save options. The
// conversion dialog opens it for its chosen format; the viewer's save dialog can open it
// for the format being saved (EditFormatOptions).

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <vector>

#include "conversion/conversion_options.h"
#include "conversion/dialog/radio_group.h"
#include "platform/registry/registry_store.h"
#include "shell/language.h"

namespace px::conversion::dialog {

class TfmFormatOptions : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  explicit TfmFormatOptions(reg::TRegistryStore& store, QWidget* parent = nullptr);

  // Shows only the page of `format`, filled from `options`.
  void Prepare(const TConversionOptions& options, TTargetFormat format);
  // `options` with the shown page's controls written over its section.
  TConversionOptions Result() const;
  TTargetFormat Page() const { return page_; }
  // Prepare, show modally; on OK `options` takes the result (stored when "save as
  // defaults" was ticked). True on OK.
  bool Edit(TConversionOptions& options, TTargetFormat format);

  QTabWidget* pcFormatOptions;
  QSpinBox *seJPEG_Quality, *seJPEG_Smooth, *sePNG_Compression, *seTIFF_JPEGQuality;
  QCheckBox *cbJPEG_Progressive, *cbJPEG_OptimalHuffman, *cbPNG_Interlaced, *cbTGA_Compressed;
  QSpinBox *seWEBP_Quality, *seWEBP_Method, *seAVIF_Quality, *seAVIF_Speed, *seJXL_Quality, *seJXL_Effort;
  QCheckBox *cbWEBP_Lossless, *cbJXL_Lossless, *cbJXL_LosslessJPEG;
  QCheckBox *cbGIF_Interlaced, *cbPCX_Compressed;
  QSpinBox *seJ2000_Rate, *sePS_PaperWidth, *sePS_PaperHeight, *sePDF_PaperWidth, *sePDF_PaperHeight;
  TRadioGroup *rgJ2000_ScalableBy, *rgPS_Compression, *rgPDF_Compression;
  TRadioGroup *rgJPEG_DCTMethod, *rgJPEG_ColorSpace, *rgBMP_Compression, *rgBMP_Version, *rgPNG_Filter,
      *rgTIFF_Compression, *rgTIFF_JPEGColorSpace;
  QPushButton *btOK, *btCancel, *btReset;
  QCheckBox* cbSaveAsDefaults;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view control) override;
  void AddListItem(std::string_view control, std::string_view text) override;

 protected:
  void done(int result) override;

 private:
  void Fill(const TConversionOptions& options);
  void Read(TConversionOptions& options) const;
  void OnOk();

  // One control and the option it edits; exactly one control and one member are set.
  struct TBinding {
    TTargetFormat format;
    QSpinBox* spin = nullptr;
    QCheckBox* check = nullptr;
    TRadioGroup* radio = nullptr;
    int TConversionOptions::*intMember = nullptr;
    bool TConversionOptions::*boolMember = nullptr;
  };
  std::vector<TBinding> bindings_;
  reg::TRegistryStore& store_;
  TConversionOptions options_;
  TTargetFormat page_ = tfJPEG;
};

// The dialog kept as a child of `parent` (created on first use), with the "Convert
// Options" texts applied, editing the page of `format`. True when the user pressed OK.
bool EditFormatOptions(QWidget* parent, shell::TLanguages& languages, reg::TRegistryStore& store,
                       TConversionOptions& options, TTargetFormat format);

}  // namespace px::conversion::dialog
