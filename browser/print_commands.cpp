// Print (through the print preview, which has the page set-up) and Printer Setup. One
// printer object lives as long as the window, so the choices made stay for the next print.

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "browser/user_message.h"
#include "platform/print/print_image.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

class TPrintCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actPrint", WithViewer([this](viewer::TfmViewer& v) { Print(v); }));
    c.OnExecute("actPrinterSetup", [this] { Setup(); });
  }

 private:
  QPrinter& Printer() {
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
  }

  QWidget* Over() {
    viewer::TfmViewer* v = window_.Viewer();
    return v && v->isVisible() ? static_cast<QWidget*>(v) : &window_;
  }

  void Print(viewer::TfmViewer& v) {
    if (!v.ImageView()->HasImage()) return;
    const QImage image = v.ImageView()->Image()->image;
    if (static_cast<qint64>(image.width()) * image.height() <= 1) {
      TellUser(window_, "Message_Print_TooSmall");
      return;
    }
    QPrintPreviewDialog preview(&Printer(), Over());
    preview.setObjectName(QStringLiteral("dlgPrintPreview"));
    // Qt's default is too small to judge a page by.
    if (const QScreen* screen = Over()->screen())
      preview.resize(screen->availableSize() * 3 / 4);
    platform::TPrintStatus status = platform::TPrintStatus::Printed;
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&](QPrinter* printer) { status = platform::PrintImage(*printer, image); });
    if (preview.exec() != QDialog::Accepted) return;
    // The preview paints through the same signal; after acceptance the last paint was the print.
    if (status != platform::TPrintStatus::Printed || Printer().printerState() == QPrinter::Error)
      TellUser(window_, "Message_Print_Failed");
  }

  void Setup() {
    QPrintDialog dialog(&Printer(), Over());
    dialog.setObjectName(QStringLiteral("PrintDialog1"));
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.exec();  // the choices stay in the printer; nothing is printed here
  }

  std::unique_ptr<QPrinter> printer_;
};

}  // namespace

std::unique_ptr<TCommandGroup> MakePrintCommands(TfmMainForm& window) { return std::make_unique<TPrintCommands>(window); }

}  // namespace px::browser
