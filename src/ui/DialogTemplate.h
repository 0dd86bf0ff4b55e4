#pragma once

#include <QFont>
#include <QIcon>
#include <QRect>
#include <QSize>
#include <QString>

#include <map>
#include <vector>

class QDialog;
class QWidget;

namespace nicfw {

// One control of a dialog template, in dialog units.
struct ControlTemplate {
    QString type; // "button", "text", "list", "edit", "icon", "progress"
    int id = -1;  // -1 for controls nobody addresses (static texts, icons)
    QString text;
    QRect rect;
    bool isDefault = false;
    int maxLength = 0;
};

// A numbered dialog template of resources/dialogs.json.
struct DialogTemplate {
    int number = 0;
    QString kind; // "message", "progress", "about", "main"
    bool timed = false;
    bool hasCaption = false;
    QString caption;
    QString fontFace;
    int pointSize = 0;
    QSize size;
    std::vector<ControlTemplate> controls; // template order = tab order
};

// The template with `number`, or nullptr when the resources have none.
const DialogTemplate* FindDialogTemplate(int number);

// String resource `number`; empty when there is none.
QString LoadResourceString(int number);

// The font that stands in for a template's font face on this host.
QFont DialogFont(const QString& face, int pointSize);

// Pixels per 4 horizontal and per 8 vertical dialog units.
QSize DialogBaseUnits(const QFont& font);
QRect DialogUnitsToPixels(const QRect& units, const QSize& baseUnits);

// Gives `dialog` the template's font, caption, fixed size and controls.
// Returns the controls that have an id, by id.
std::map<int, QWidget*> BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate);

// Icon 128, the tool's own artwork.
QIcon ToolIcon();

} // namespace nicfw
