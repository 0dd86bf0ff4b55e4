/*
 * Builds fixed-size Qt dialogs from numbered templates in a JSON resource. The resource is parsed
 * once, on the first lookup, into maps of dialog templates and strings keyed by the integer value
 * of their JSON keys; after a failed load, lookups find nothing. BuildDialog picks a host font for
 * the template's face and derives the base units from it. It then converts every size and position
 * from dialog units to pixels, creates one widget per known control type and returns those with an
 * id. Other widgets use DialogBaseUnits to size themselves in the same units.
 */
#include "ui/DialogTemplate.h"

#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "platform/Log.h"

namespace nicfw {
namespace {

constexpr const char* kLog = "ui";
constexpr char kTemplatesPath[] = ":/nicfw/dialogs.json";
constexpr char kIconPath[] = ":/nicfw/nicfw.png";

struct Resources {
    std::map<int, DialogTemplate> dialogs;
    std::map<int, QString> strings;
};

ControlTemplate ReadControl(const QJsonObject& object)
{
    ControlTemplate control;
    control.type = object.value("type").toString();
    // A control without an "id" gets -1, so BuildDialog leaves it unnamed and out of the returned
    // map.
    control.id = object.value("id").toInt(-1);
    control.text = object.value("text").toString();
    control.rect = QRect(object.value("x").toInt(), object.value("y").toInt(), object.value("cx").toInt(),
                         object.value("cy").toInt());
    control.isDefault = object.value("default").toBool();
    control.maxLength = object.value("maxLength").toInt();
    return control;
}

Resources LoadResources()
{
    Resources resources;
    QFile file(kTemplatesPath);
    if (!file.open(QIODevice::ReadOnly)) {
        LogFailure(kLog, "cannot open %s", kTemplatesPath);
        // On a missing file or bad JSON the resources stay empty: every template lookup then gives
        // nullptr and every string lookup an empty string.
        return resources;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        LogFailure(kLog, "%s: %s", kTemplatesPath, qPrintable(error.errorString()));
        return resources;
    }
    const QJsonObject root = document.object();
    const QJsonObject strings = root.value("strings").toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it)
        resources.strings[it.key().toInt()] = it.value().toString();

    const QJsonObject dialogs = root.value("dialogs").toObject();
    for (auto it = dialogs.begin(); it != dialogs.end(); ++it) {
        const QJsonObject object = it.value().toObject();
        DialogTemplate dialog;
        dialog.number = it.key().toInt();
        dialog.kind = object.value("kind").toString();
        dialog.timed = object.value("timed").toBool();
        dialog.hasCaption = object.contains("caption");
        dialog.caption = object.value("caption").toString();
        dialog.fontFace = object.value("font").toString();
        dialog.pointSize = object.value("pointSize").toInt();
        dialog.size = QSize(object.value("width").toInt(), object.value("height").toInt());
        for (const QJsonValue control : object.value("controls").toArray())
            dialog.controls.push_back(ReadControl(control.toObject()));
        // emplace keeps the first template for a number, so a later key that converts to the same
        // number is dropped.
        resources.dialogs.emplace(dialog.number, std::move(dialog));
    }
    return resources;
}

// Read once; the templates never change while the program runs.
const Resources& TheResources()
{
    // The local static runs LoadResources on the first call, so the JSON is not parsed until a
    // template or string is asked for.
    static const Resources resources = LoadResources();
    return resources;
}

QWidget* MakeControl(const ControlTemplate& control, QDialog& dialog, const QFont& font)
{
    if (control.type == "button") {
        auto* button = new QPushButton(control.text, &dialog);
        button->setAutoDefault(true);
        button->setDefault(control.isDefault);
        return button;
    }
    if (control.type == "text") {
        auto* label = new QLabel(&dialog);
        label->setTextFormat(Qt::PlainText);
        label->setText(control.text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setFocusPolicy(Qt::NoFocus);
        return label;
    }
    if (control.type == "list") {
        auto* list = new QListWidget(&dialog);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSortingEnabled(false);
        list->setFont(font);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return list;
    }
    if (control.type == "edit") {
        auto* edit = new QLineEdit(&dialog);
        if (control.maxLength > 0)
            edit->setMaxLength(control.maxLength);
        return edit;
    }
    if (control.type == "icon") {
        auto* label = new QLabel(&dialog);
        label->setFocusPolicy(Qt::NoFocus);
        return label;
    }
    if (control.type == "progress") {
        auto* bar = new QProgressBar(&dialog);
        bar->setTextVisible(false);
        // A range of 0 to 0 makes the bar a busy indicator rather than a display of an amount
        // done.
        bar->setRange(0, 0);
        return bar;
    }
    LogFailure(kLog, "unknown control type %s", qPrintable(control.type));
    // BuildDialog skips a null control, so an unknown type leaves a gap rather than failing the
    // whole dialog.
    return nullptr;
}

} // namespace

const DialogTemplate* FindDialogTemplate(int number)
{
    const auto& dialogs = TheResources().dialogs;
    const auto found = dialogs.find(number);
    return found == dialogs.end() ? nullptr : &found->second;
}

QString LoadResourceString(int number)
{
    const auto& strings = TheResources().strings;
    const auto found = strings.find(number);
    return found == strings.end() ? QString() : found->second;
}

QFont DialogFont(const QString& face, int pointSize)
{
    QFont font;
    if (face == QStringLiteral("FixedSys")) {
        // A named family that the setup installs: the system's "fixed" font
        // depends on what else is installed, and may not be fixed-pitch.
        const QString family = QStringLiteral("DejaVu Sans Mono");
        // Falls back to the system fixed font when the family is missing or not fixed-pitch;
        // either way the font is then marked fixed-pitch with a monospace hint.
        font = QFontDatabase::families().contains(family) && QFontDatabase::isFixedPitch(family)
            ? QFont(family)
            : QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setFixedPitch(true);
        font.setStyleHint(QFont::Monospace);
    } else if (face == QStringLiteral("ＭＳ ゴシック")) {
        font = QFont(QStringLiteral("Noto Sans CJK JP"));
    } else {
        // "System" and anything unknown: the desktop's sans serif.
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    // A size of 0 or less keeps the chosen font's own size.
    if (pointSize > 0)
        font.setPointSize(pointSize);
    return font;
}

QSize DialogBaseUnits(const QFont& font)
{
    // The average width of the Latin letters, rounded as the dialog manager
    // does; a CJK font's own average would count full-width ideographs.
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average letter width, so adding 1 and halving rounds it: 364
    // pixels for the 52 letters give 14, then (14 + 1) / 2 = 7.
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

QRect DialogUnitsToPixels(const QRect& units, const QSize& baseUnits)
{
    // Both conversions round half up: with base units 7 by 16, x = 24 gives (168 + 2) / 4 = 42
    // pixels and y = 14 gives (224 + 4) / 8 = 28.
    const auto horizontal = [&](int x) { return (x * baseUnits.width() + 2) / 4; };
    const auto vertical = [&](int y) { return (y * baseUnits.height() + 4) / 8; };
    return QRect(horizontal(units.x()), vertical(units.y()), horizontal(units.width()), vertical(units.height()));
}

std::map<int, QWidget*> BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate)
{
    const QFont font = DialogFont(dialogTemplate.fontFace, dialogTemplate.pointSize);
    dialog.setFont(font);
    if (dialogTemplate.hasCaption)
        dialog.setWindowTitle(dialogTemplate.caption);
    const QSize base = DialogBaseUnits(font);
    // The template's size is converted like a rectangle at the origin, so the dialog's pixel size
    // rounds the same way its controls do.
    dialog.setFixedSize(DialogUnitsToPixels(QRect(QPoint(0, 0), dialogTemplate.size), base).size());

    std::map<int, QWidget*> byId;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(control, dialog, font);
        if (widget == nullptr)
            continue;
        const QRect pixels = DialogUnitsToPixels(control.rect, base);
        widget->setGeometry(pixels);
        if (control.type == "icon")
            static_cast<QLabel*>(widget)->setPixmap(ToolIcon().pixmap(pixels.size().boundedTo(QSize(32, 32))));
        if (control.id >= 0) {
            widget->setObjectName(QStringLiteral("control%1").arg(control.id));
            widget->setProperty("controlId", control.id);
            // A repeated id keeps the later widget in the map; the earlier one stays on the dialog
            // but drops out of the map.
            byId[control.id] = widget;
        }
    }
    return byId;
}

QIcon ToolIcon()
{
    return QIcon(QString::fromLatin1(kIconPath));
}

} // namespace nicfw
