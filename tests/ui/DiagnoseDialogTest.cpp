// "Diagnose..." offscreen: the checks of nicfw-cli doctor as a list, one
// verdict per line, on a host whose facts the test sets.
#include "support/FakeDoctorHost.h"
#include "ui/DiagnoseDialog.h"
#include "ui/MainDialog.h"
#include "ui/UiTestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace nicfw {
namespace {

QStringList Lines(const QListWidget* list)
{
    QStringList lines;
    for (int row = 0; row < list->count(); ++row)
        lines << list->item(row)->text();
    return lines;
}

// The checks run once the dialog is up; the fake host answers at once.
void WaitForChecks(DiagnoseDialog& dialog)
{
    for (int round = 0; round < 100 && !dialog.Finished(); ++round)
        QApplication::processEvents();
}

TEST(DiagnoseDialog, ListsEveryCheckWithItsVerdictAndTheFixOfOneThatFails)
{
    test::FakeDoctorHost host;
    host.programs["nft"] = {true, 0, test::CapturedRuleset("drop-established.json"), ""};
    DiagnoseDialog dialog(host, "br0");
    EXPECT_FALSE(dialog.CloseButton()->isEnabled()) << "the checks have not run yet";
    dialog.show();
    WaitForChecks(dialog);
    ASSERT_TRUE(dialog.Finished());
    const QStringList lines = Lines(dialog.List());
    ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("ok   interface: br0 10.77.0.1/16"));
    EXPECT_EQ(lines[6],
              QStringLiteral("FAIL firewall nftables: drops the cards' answers (UDP from port 8450 to 8451) and their "
                             "data connections (TCP to 50100-50199): chain inet filter input, policy drop fix: nft -f "
                             "/usr/share/doc/nicfw/nicfw.nft; nft insert rule inet filter input meta mark and "
                             "0x4e460000 == 0x4e460000 accept (and the same in /etc/nftables.conf to keep it)"));
    EXPECT_EQ(dialog.List()->item(6)->data(Qt::UserRole).toString(), QStringLiteral("fail"));
    EXPECT_EQ(dialog.List()->item(0)->data(Qt::UserRole).toString(), QStringLiteral("pass"));
    EXPECT_TRUE(dialog.CloseButton()->isEnabled());
    EXPECT_EQ(host.discoveredOn, std::vector<std::string>{"br0"});
    // Shown again, it does not run the checks twice.
    dialog.hide();
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.List()->count(), 8);
    EXPECT_EQ(host.discoveredOn.size(), 1u);
}

// The window's context menu opens it on the window's interface.
TEST(DiagnoseDialog, TheWindowsMenuItemOpensItAfterRestoreSettings)
{
    NICFW_REQUIRE_PRIVATE_NETNS();
    test::FakeDoctorHost* used = nullptr;
    MainDialogSeams seams;
    seams.doctorHost = [&used](Services&) {
        auto host = std::make_unique<test::FakeDoctorHost>();
        used = host.get();
        return host;
    };
    MainDialog window(std::move(seams));
    // Its menu is built whether or not the namespace gives a host address.
    window.InitializeMainWindow();
    ASSERT_NE(window.SystemMenu(), nullptr);
    QAction* item = window.SystemMenu()->actions().value(4);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Diagnose..."));

    QStringList lines;
    test::WhenModal([&] {
        auto* dialog = qobject_cast<DiagnoseDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The checks start from the dialog's own loop, after this callback.
        QObject::connect(dialog, &DiagnoseDialog::ChecksFinished, dialog, [&lines, dialog] {
            lines = Lines(dialog->List());
            dialog->CloseButton()->click();
        });
    });
    item->trigger();
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.value(7).startsWith(QStringLiteral("ok   firewall iptables: ")));
}

} // namespace
} // namespace nicfw
