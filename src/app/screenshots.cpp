// Renders the main window and every dialog to PNG files, for review of the
// templates without a display (QT_QPA_PLATFORM=offscreen). No window is shown
// and no discovery runs: the main window gets sample rows directly.

#include "ui/Dialogs.h"
#include "ui/MainDialog.h"
#include "ui/RestoreDialogs.h"
#include "ui/ToolApp.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QListWidget>
#include <QPainter>

#include <cstdio>
#include <memory>

namespace {

using namespace nicfw;

// The platform draws captions; offscreen there is none, so draw a plain one.
QImage WithCaption(QWidget& window)
{
    // grab() renders only the widget's client area, so a caption has to be painted here; a
    // frameless window has no caption and is returned as grabbed.
    const QPixmap client = window.grab();
    if (window.windowFlags() & Qt::FramelessWindowHint)
        return client.toImage();
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    // The band is the title font's line height plus 8 pixels, which leaves a margin around the
    // vertically centred title.
    const int captionHeight = QFontMetrics(font).height() + 8;
    // The image is the client grown by the band; the band is filled dark blue, and the client is
    // drawn under it at y = captionHeight.
    QImage image(client.width(), client.height() + captionHeight, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 128));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text box is inset 6 pixels from each side, so a long title is clipped before it reaches
    // the edge.
    painter.drawText(QRect(6, 0, client.width() - 12, captionHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     window.windowTitle());
    painter.drawPixmap(0, captionHeight, client);
    return image;
}

bool Save(QWidget& window, const QDir& dir, const QString& name)
{
    // The widget is polished before the grab so that its style and palette are already in force in
    // the picture.
    window.ensurePolished();
    const QString path = dir.filePath(name + ".png");
    const bool ok = WithCaption(window).save(path);
    // Each file reports "wrote" or "FAILED" with its path, and the caller folds the result into
    // the exit code.
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

void SetRow(CardEntry& entry, const char* name, const char* ip, const char* version)
{
    // snprintf cuts each text to its fixed field and always ends it with a terminator, so a long
    // sample name cannot run past the entry.
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.ipText, sizeof entry.ipText, "%s", ip);
    std::snprintf(entry.firmwareVersion, sizeof entry.firmwareVersion, "%s", version);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ApplyDialogColours(application);
    // The first argument, when given, is the output folder; otherwise files go to
    // build/screenshots under the working directory.
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots"));
    // mkpath creates any missing parents; its result is not checked here, so a folder that cannot
    // be made shows up as FAILED lines.
    QDir().mkpath(dir.path());
    bool ok = true;

    MainDialog mainWindow;
    // The sample rows are written into the window's own card table and then shown; row 1 is
    // selected so that the picture includes a highlighted row.
    CardTable& table = mainWindow.State().cardTable;
    SetRow(table[0], "PRN-Lobby", "10.77.0.20", "1.04");
    SetRow(table[1], "AccountingLaserPrinter", "192.168.1.20", "1.03");
    SetRow(table[2], "NIC", "10.77.0.31", "1.05");
    mainWindow.ShowCards(table, 3);
    mainWindow.CardList()->setCurrentRow(1);
    ok &= Save(mainWindow, dir, "main_102");

    // Each number is cast straight to a DialogId and also names the file, so every file carries
    // the id of the dialog it shows.
    for (const int number : {1, 133, 134, 143, 149, 150}) {
        const auto window = CreateProgressDialog(static_cast<DialogId>(number), nullptr);
        // Only this dialog is given a value, 40 of 100, so that its picture shows a partly filled
        // bar.
        if (number == 133)
            window->SetProgress(40, 100);
        ok &= Save(*window, dir, QStringLiteral("dialog_%1").arg(number));
    }
    for (const int number : {132, 138, 139, 140, 141, 144, 145, 147, 148, 155, 156, 158}) {
        const auto dialog = CreateMessageDialog(static_cast<DialogId>(number), nullptr);
        ok &= Save(*dialog, dir, QStringLiteral("dialog_%1").arg(number));
    }
    AboutDialog about;
    ok &= Save(about, dir, "dialog_100");
    FirmwareVersionDialog versions(QStringLiteral("1.03"), QStringLiteral("1.05"));
    ok &= Save(versions, dir, "dialog_129");
    VersionInformationDialog information;
    ok &= Save(information, dir, "dialog_154");
    PlatformRefusalDialog refusal;
    ok &= Save(refusal, dir, "dialog_159");

    // The restore's question and its way on after a failure, with sample texts.
    RestoreQuestionDialog question(
        QStringLiteral("Settings of 02-00-00-12-34-56 saved 2026-12-15T10:25:00Z in "
                       "/home/ann/.local/state/nicfw/backups/02-00-00-12-34-56_20261215T102500Z.json, for the "
                       "card now at 11.22.33.44:"),
        {QStringLiteral("ipAddress: 11.22.33.44 -> 10.77.1.20"), QStringLiteral("cardName: NICFW-CARD -> OFFICE-LASER")},
        &mainWindow);
    ok &= Save(question, dir, "restore_question");
    RestoreFailedDialog failed(QStringLiteral("The settings of OFFICE-LASER (02-00-00-12-34-56) were written but not "
                                              "confirmed. It answers now at 11.22.33.44 as NICFW-CARD."),
                               &mainWindow);
    ok &= Save(failed, dir, "restore_failed");
    // The exit code is 1 if any single save failed, so a script notices even one missing picture.
    return ok ? 0 : 1;
}
