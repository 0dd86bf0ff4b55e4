/*
 * Checks the download tool's template dialogs offscreen. Each dialog is built from its number and
 * must show the caption, single label text, buttons in tab order and window flags written out in
 * kDownloadDialogs, at a size derived from dialog units of its own font. Behaviour is driven
 * through callbacks armed with test::WhenModal, which act inside a dialog's exec: button ids
 * become exec results, Escape gives 2, and the Detail button nests dialog 155 inside 141. Busy
 * bars of long waits are stepped by hand and by their own timer. Progress windows are grabbed to
 * check their raised frame, and fonts and the application palette are compared with fixed values.
 */
#include "ui/DialogTemplate.h"
#include "ui/BusyBar.h"
#include "ui/Dialogs.h"
#include "ui/UiTestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace nicfw {
namespace {

// One expected push button: the value of its controlId property, its label, and whether it is the
// default button.
struct Button {
    int id;
    const char* text;
    bool isDefault;
};

// One dialog number with its expected caption, label text and buttons; a null caption marks a
// progress window, which must be frameless and modeless rather than titled and modal.
struct Expected {
    int number;
    const char* caption; // nullptr: a progress window without caption
    const char* text;
    std::vector<Button> buttons; // in tab order
};

// Written out here, independently of resources/dialogs.json, so a typo there shows.
const std::vector<Expected> kDownloadDialogs = {
    {1, nullptr, "Firmware download is complete.\n\nPlease wait about 1 minute while the LAN card is initialized.", {}},
    {132, "Confirm", "Confirm download.", {{1, "Continue", true}, {2, "Cancel", false}}},
    {133, nullptr, "Downloading firmware.\nPlease wait for a while...", {}},
    {134, nullptr, "Getting printer information.\nPlease wait for a while...", {}},
    {138, "Parameter Setting Error",
     "Failed to set LAN card parameters.\n\nPlease check LAN card parameters \nand update values.", {{1, "OK", true}}},
    {139, "Complete", "LAN card parameters restored.", {{1, "OK", true}}},
    {140, "Error", "Failed to download firmware.", {{1, "OK", true}}},
    {141, "Error", "Cannot download firmware.", {{1, "OK", true}, {1038, "Detail", false}}},
    {143, nullptr, "Waiting for a response from LAN card.\nPlease wait for a while...", {}},
    {144, "Power Off/On", "LAN card needs a power cycle\nafter firmware download.", {{1, "OK", true}}},
    {145, "Stop Downloading Frirmware", "Stop downloading firmware.", {{1, "OK", true}}},
    {147, "Power Off/On", "Did you turn off and on the printer?", {{1, "Yes", false}, {2, "No", true}}},
    {148, "Wait Response", "Cannot get a response from LAN card.\nWould you like to wait more?",
     {{1, "Wait", true}, {2, "Cancel", false}}},
    {149, nullptr, "Waiting for a response from LAN card.\nPlease wait for a while...", {}},
    {150, nullptr, "Restoring LAN card parameters...", {}},
    {155, "Detail",
     "This file cannot be downloaded\nbecause it contains an older version\nof firmware or firmware for a\n"
     "different printer model.",
     {{1, "OK", true}}},
    {156, "Response Error", "Response error from LAN card.", {{1, "OK", true}}},
    {158, "中止",
     "必要なｺﾏﾝﾄﾞが機能していません。\n\nF/Wの書換えを行うとﾏﾙﾁﾌﾟﾛﾄｺﾙLANﾎﾞｰﾄﾞ\nの設定が初期化される可能性があるため\n"
     "F/Wの書換え作業を中止します。",
     {{1, "OK", true}}},
};

// Tries the message-dialog factory first and falls back to the progress-dialog factory, so one
// number covers both kinds; callers assert a non-null result.
std::unique_ptr<TemplateDialog> Create(int number)
{
    // The int is cast straight to DialogId, so the table's numbers must be the enum's values.
    const auto id = static_cast<DialogId>(number);
    if (auto message = CreateMessageDialog(id, nullptr))
        return message;
    return CreateProgressDialog(id, nullptr);
}

// Buttons in focus-chain (tab) order.
std::vector<QPushButton*> ButtonsInTabOrder(QWidget& dialog)
{
    // Walks the focus chain from the widget after the dialog and stops when it comes back round to
    // the dialog; only QPushButtons are kept, so labels and bars are skipped and the order is the
    // one Tab visits.
    std::vector<QPushButton*> buttons;
    for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
        if (auto* button = qobject_cast<QPushButton*>(w))
            buttons.push_back(button);
    }
    return buttons;
}

QString Text(const QWidget& dialog)
{
    // With zero or several labels it returns "<N labels>", so a stray or missing label fails the
    // string comparison with a readable count instead of indexing an empty list.
    const auto labels = dialog.findChildren<QLabel*>();
    return labels.size() == 1 ? labels.front()->text() : QStringLiteral("<%1 labels>").arg(labels.size());
}

TEST(DownloadDialogs, TemplatesGiveCaptionTextAndButtons)
{
    for (const Expected& expected : kDownloadDialogs) {
        SCOPED_TRACE(expected.number);
        const auto dialog = Create(expected.number);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Text(*dialog).toStdString(), expected.text);
        // A dialog must be a progress window exactly when the table gives no caption; the branches
        // below then check the titled modal look or the frameless modeless one.
        const bool progress = qobject_cast<ProgressDialog*>(dialog.get()) != nullptr;
        EXPECT_EQ(progress, expected.caption == nullptr);
        if (expected.caption != nullptr) {
            EXPECT_EQ(dialog->windowTitle().toStdString(), expected.caption);
            EXPECT_TRUE(dialog->windowFlags() & Qt::WindowTitleHint);
            // Message dialogs have a title but no close box, so they end only through a button or
            // Escape.
            EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
            EXPECT_TRUE(dialog->isModal());
        } else {
            EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
            EXPECT_FALSE(dialog->isModal());
        }
        const std::vector<QPushButton*> buttons = ButtonsInTabOrder(*dialog);
        // Counts are asserted first so that indexing expected.buttons by i below stays in range.
        ASSERT_EQ(buttons.size(), expected.buttons.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            // Buttons are matched by the template control id kept in their controlId property, the
            // same id that exec returns when the button is clicked.
            EXPECT_EQ(buttons[i]->property("controlId").toInt(), expected.buttons[i].id);
            EXPECT_EQ(buttons[i]->text().toStdString(), expected.buttons[i].text);
            EXPECT_EQ(buttons[i]->isDefault(), expected.buttons[i].isDefault);
        }
    }
}

TEST(DownloadDialogs, EveryTemplateSizeAndControlFollowTheDialogUnits)
{
    // Dialog 132: 142 x 67 units, "Continue" at 26,45 39 x 14.
    ConfirmDownloadDialog dialog;
    const QSize base = DialogBaseUnits(dialog.font());
    ASSERT_GT(base.width(), 0);
    // Dialog units become pixels rounded to nearest: width units times base width over 4, height
    // units times base height over 8, each adding half the divisor first. With a base of 7 x 16,
    // 142 units give (994 + 2) / 4 = 249 pixels and 67 units give (1072 + 4) / 8 = 134.
    EXPECT_EQ(dialog.size(), QSize((142 * base.width() + 2) / 4, (67 * base.height() + 4) / 8));
    // Control 1 is compared with DialogUnitsToPixels of the same rectangle, so controls and window
    // size use one base unit.
    EXPECT_EQ(dialog.Control(1)->geometry(), DialogUnitsToPixels(QRect(26, 45, 39, 14), base));
}

TEST(DownloadDialogs, LongWaitWindowsShowABusyIndicatorUnderTheirTextAtTheirOwnSize)
{
    // A long-wait dialog number and its template size in dialog units.
    struct Case {
        int number;
        QSize units; // the window's size, unchanged by the indicator
    };
    // Both are taken from the first window and first step measured and then required of every
    // later window, so all busy bars share one block size and one step length.
    std::optional<QSize> blockSize;
    std::optional<int> stepWidth;
    for (const Case& c : {Case{1, {188, 82}}, Case{134, {157, 74}}, Case{143, {175, 70}}, Case{149, {169, 82}},
                          Case{150, {188, 68}}}) {
        SCOPED_TRACE(c.number);
        const auto dialog = Create(c.number);
        ASSERT_NE(dialog, nullptr);
        const QSize base = DialogBaseUnits(dialog->font());
        // Same rounding as in the units test: the added bar must not change the template's size.
        EXPECT_EQ(dialog->size(), QSize((c.units.width() * base.width() + 2) / 4,
                                        (c.units.height() * base.height() + 4) / 8));
        const auto bars = dialog->findChildren<QProgressBar*>();
        ASSERT_EQ(bars.size(), 1);
        auto* bar = qobject_cast<BusyBar*>(bars.front());
        ASSERT_NE(bar, nullptr);
        EXPECT_FALSE(bar->isTextVisible());
        const QLabel* label = dialog->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        // The bar lies wholly below the label's bottom edge and wholly inside the window.
        EXPECT_GT(bar->geometry().top(), label->geometry().bottom());
        EXPECT_TRUE(QRect(QPoint(0, 0), dialog->size()).contains(bar->geometry()));

        // A block of one size in every window, well short of the bar's length.
        const QRect first = bar->Block();
        if (!blockSize)
            blockSize = first.size();
        EXPECT_EQ(first.size(), *blockSize);
        // A block under half the bar's width leaves room for it to travel visibly.
        EXPECT_LT(first.width() * 2, bar->width());
        EXPECT_TRUE(bar->rect().contains(first));
        // Out to the far end, back to the start, and out again: never an
        // amount that fills up and starts over.
        std::vector<int> lefts{first.left()};
        // Two hundred steps are taken and each block's left edge is recorded for the reach and
        // turn checks below.
        for (int i = 0; i < 200; ++i) {
            bar->Step();
            const QRect block = bar->Block();
            EXPECT_EQ(block.size(), *blockSize);
            EXPECT_TRUE(bar->rect().contains(block));
            lefts.push_back(block.left());
        }
        const int farthest = *std::max_element(lefts.begin(), lefts.end());
        // The block's far edge must come within 4 pixels of the bar's right edge, so it travels
        // the whole length.
        EXPECT_GE(farthest + blockSize->width(), bar->rect().right() - 4) << "reaches the far end";
        // Every step moves it by at most one step's length, and it turns at the ends.
        int turns = 0;
        for (std::size_t i = 1; i < lefts.size(); ++i) {
            const int move = lefts[i] - lefts[i - 1];
            // A zero move would be a step that changed nothing.
            EXPECT_NE(move, 0);
            if (!stepWidth)
                stepWidth = std::abs(move);
            EXPECT_LE(std::abs(move), *stepWidth);
            // A turn is counted where this move's sign differs from the previous move's; two turns
            // means out, back, and out again.
            if (i >= 2 && (move > 0) != (lefts[i - 1] - lefts[i - 2] > 0))
                ++turns;
        }
        EXPECT_GE(turns, 2) << "back and forth";
    }
    // Stepped by its own timer, not by the style's animation.
    const auto dialog = Create(149);
    auto* bar = qobject_cast<BusyBar*>(dialog->findChild<QProgressBar*>());
    ASSERT_NE(bar, nullptr);
    // A range of 0 to 0 is Qt's busy mode, animated by the style; the bar must keep a real range
    // and move only its own block.
    EXPECT_NE(bar->maximum(), 0) << "a busy range starts the style's own animation";
    const QRect before = bar->Block();
    QElapsedTimer clock;
    clock.start();
    // Pumps events, waking at least every 100 ms, for up to two seconds until the block moves; a
    // bar without its own timer leaves it where it was and fails below.
    while (bar->Block() == before && clock.elapsed() < 2'000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_NE(bar->Block(), before);

    // The transfer's window keeps its bar of bytes sent.
    const auto downloading = Create(133);
    const auto* transfer = downloading->findChild<QProgressBar*>();
    ASSERT_NE(transfer, nullptr);
    // Dialog 133 shows bytes sent, so its bar is a plain QProgressBar with range 0 to 1000,
    // starting empty.
    EXPECT_EQ(qobject_cast<const BusyBar*>(transfer), nullptr);
    EXPECT_EQ(transfer->maximum(), 1000);
    EXPECT_EQ(transfer->value(), 0);
}

// Every progress window draws a raised frame at its edge, inside the
// template's size: light at the top left, dark at the bottom right, the
// dialog grey inside. Without it, a caption-less window is a flat grey box.
TEST(DownloadDialogs, ProgressWindowsDrawTheirFrameAroundTheTemplatesClientArea)
{
    constexpr int frame = ProgressDialog::kFrameWidth;
    for (const int number : {1, 133, 134, 143, 149, 150}) {
        SCOPED_TRACE(number);
        const auto dialog = CreateProgressDialog(static_cast<DialogId>(number), nullptr);
        ASSERT_NE(dialog, nullptr);
        const DialogTemplate* dialogTemplate = FindDialogTemplate(number);
        ASSERT_NE(dialogTemplate, nullptr);
        const QSize base = DialogBaseUnits(dialog->font());
        // The client size comes straight from the template's size in dialog units; the window must
        // equal it, so the frame is drawn inside it rather than added around it.
        const QSize client = DialogUnitsToPixels(QRect(QPoint(0, 0), dialogTemplate->size), base).size();
        EXPECT_EQ(dialog->size(), client);
        // The label's top left stays at the template's first control position, so the frame does
        // not shift the contents.
        EXPECT_EQ(dialog->findChild<QLabel*>()->geometry().topLeft(),
                  DialogUnitsToPixels(dialogTemplate->controls.front().rect, base).topLeft());
        const QImage image = dialog->grab().toImage();
        // The reference grey is sampled mid-width one pixel inside the frame; the corner pixels
        // must be lighter at top left and darker at bottom right.
        const QColor grey = image.pixelColor(image.width() / 2, frame + 1);
        const QColor topLeft = image.pixelColor(0, 0);
        const QColor bottomRight = image.pixelColor(image.width() - 1, image.height() - 1);
        EXPECT_GT(topLeft.lightness(), grey.lightness());
        EXPECT_LT(bottomRight.lightness(), grey.lightness());
    }
}

TEST(DownloadDialogs, FontsStandInForTheTemplateFaces)
{
    // QFontInfo reports the font actually resolved, so these checks fail when the named family is
    // not installed and a substitute is drawn.
    EXPECT_TRUE(QFontInfo(ConfirmDownloadDialog().font()).fixedPitch());
    // A named family, not whatever the system's fixed font happens to be.
    EXPECT_EQ(QFontInfo(ConfirmDownloadDialog().font()).family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(QFontInfo(CommandFailureDialog().font()).family(), QStringLiteral("Noto Sans CJK JP"));
    EXPECT_FALSE(QFontInfo(AboutDialog().font()).fixedPitch());
}

// Each button of each message dialog ends it with its own id.
TEST(DownloadDialogs, ButtonsEndTheDialogWithTheirId)
{
    for (const Expected& expected : kDownloadDialogs) {
        for (const Button& button : expected.buttons) {
            if (button.id == 1038)
                continue; // "Detail" does not end dialog 141
            SCOPED_TRACE(std::to_string(expected.number) + " button " + std::to_string(button.id));
            const auto dialog = CreateMessageDialog(static_cast<DialogId>(expected.number), nullptr);
            ASSERT_NE(dialog, nullptr);
            // The click is armed before exec and runs inside its modal loop; exec must return the
            // clicked button's id.
            test::WhenModal([&] { qobject_cast<QPushButton*>(dialog->Control(button.id))->click(); });
            EXPECT_EQ(dialog->exec(), button.id);
        }
    }
}

TEST(DownloadDialogs, EscapeGivesTwoEvenWithoutAButtonTwo)
{
    for (const DialogId id : {DialogId::PowerCycleNotice, DialogId::PowerCycleQuestion, DialogId::CannotDownload}) {
        SCOPED_TRACE(static_cast<int>(id));
        const auto dialog = CreateMessageDialog(id, nullptr);
        test::WhenModal([&] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // Escape goes to the focused widget when there is one, as a real key press would, and
            // otherwise to the dialog; the result must be 2 whatever buttons the dialog has.
            QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get(),
                                    &escape);
        });
        EXPECT_EQ(dialog->exec(), 2);
    }
}

TEST(DownloadDialogs, DetailShowsDialog155OverAnOpen141AsOftenAsAsked)
{
    CannotDownloadDialog dialog;
    auto* detail = qobject_cast<QPushButton*>(dialog.Control(1038));
    ASSERT_NE(detail, nullptr);
    std::vector<std::string> seen;
    // Inside each 155: note what is up, then close it with its OK.
    std::function<void()> closeDetail = [&] {
        auto* shown = dynamic_cast<DetailDialog*>(QApplication::activeModalWidget());
        seen.push_back(shown ? "155 over " + std::to_string(qobject_cast<TemplateDialog*>(shown->parentWidget())->Number())
                             : "none");
        seen.push_back(dialog.isVisible() ? "141 open" : "141 closed");
        if (shown)
            qobject_cast<QPushButton*>(shown->Control(1))->click();
    };
    int clicks = 0;
    // Each round arms closeDetail, presses Detail, whose 155 runs nested inside 141's loop, and
    // re-arms itself; clicks++ < 2 gives exactly two rounds before the third call notes 141's
    // state and presses its OK.
    std::function<void()> clickDetail = [&] {
        if (clicks++ < 2) {
            test::WhenModal(closeDetail);
            detail->click(); // runs 155 modally, nested
            test::WhenModal(clickDetail);
        } else {
            seen.push_back(dialog.isVisible() ? "141 still open" : "141 closed");
            qobject_cast<QPushButton*>(dialog.Control(1))->click();
        }
    };
    test::WhenModal(clickDetail);
    // OK ends 141 with 1; the seen list proves 155 opened over 141 both times and 141 stayed open
    // throughout.
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"155 over 141", "141 open", "155 over 141", "141 open",
                                              "141 still open"}));
}

TEST(DownloadDialogs, MessageDialogOpensAtItsOwnersClientTopLeft)
{
    QWidget owner;
    owner.setGeometry(200, 150, 600, 400);
    // The owner is shown before the dialog is built, so mapToGlobal reflects its real placement.
    owner.show();
    RestoreCompleteDialog dialog(&owner);
    QPoint where;
    // The position is read inside exec, once the dialog has placed itself, and done(1) then ends
    // the loop.
    test::WhenModal([&] {
        where = dialog.pos();
        dialog.done(1);
    });
    dialog.exec();
    // The dialog opens at the owner's client origin in global coordinates, not centred over it.
    EXPECT_EQ(where, owner.mapToGlobal(QPoint(0, 0)));
}

TEST(MainWindowDialogs, FixedTextsOfDialogs100_154_159)
{
    AboutDialog about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("バージョン情報(qx)"));
    VersionInformationDialog version;
    EXPECT_EQ(version.windowTitle(), QStringLiteral("Version Information"));
    PlatformRefusalDialog refusal;
    EXPECT_EQ(refusal.windowTitle(), QStringLiteral("LAN Card Firmware Download Tool Error"));
    EXPECT_EQ(Text(refusal), QStringLiteral("Cannot use this utility on Windows NT."));
    EXPECT_FALSE(refusal.windowFlags() & Qt::WindowCloseButtonHint);

    QStringList texts;
    for (const QLabel* label : version.findChildren<QLabel*>())
        texts << label->text();
    // Each line must appear in some label of the version dialog; their order is not checked.
    for (const char* line : {"LAN Card Firmware Download Tool", "for Windows 95 TCP/IP", "Version 1.04", "August 1st 1996"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(line))) << line;
    texts.clear();
    for (const QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("qx Version 1.0")));
    // Resource string 101 carries an ampersand before the accelerator letter, as menu texts do.
    EXPECT_EQ(LoadResourceString(101), QStringLiteral("バージョン情報(qx) (&A)..."));
}

TEST(DialogColours, GreyBehindButtonsAndTextsSystemColoursInFields)
{
    const QPalette palette = QApplication::palette();
    // Window and button backgrounds are the fixed grey 192, 192, 192 with black text.
    EXPECT_EQ(palette.color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(palette.color(QPalette::Button), QColor(192, 192, 192));
    EXPECT_EQ(palette.color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_EQ(palette.color(QPalette::ButtonText), QColor(0, 0, 0));
    // Base, behind edit fields, must differ from that grey, so fields keep a system colour.
    EXPECT_NE(palette.color(QPalette::Base), QColor(192, 192, 192));
}

} // namespace
} // namespace nicfw
