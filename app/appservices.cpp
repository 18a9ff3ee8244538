#include "app/appservices.h"

#include "app/language.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QWindow>

namespace dalmora::app {

namespace {

// A box sized to its text alone can be narrower than its caption, and a
// window manager then cuts the caption down to "c…r" or nothing. The box is
// made at least as wide as the caption in a bold title font of 10 points or
// more, with room for what stands beside it in a title bar.
void FitCaption(QMessageBox& box) {
    // Close alone: the window manager offers neither minimise nor maximise.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    const int room = CaptionWidth(box.windowTitle()) + CaptionAllowance;
    grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// A box belongs to the window it stands over: the box or dialog on top, or
// else the active window. Transient for it, the box stays above it, goes
// with it, and a window manager gives it a dialog's frame (no minimise).
// Only the transient parent is set, not a parent widget: the box keeps the
// application's colours and font, not the window's.
void StandOverOwner(QMessageBox& box) {
    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr || owner == &box)
        owner = QApplication::activeWindow();
    if (owner == nullptr || owner == &box)
        return;
    QWidget* window = owner->window();
    box.winId(); // the box's own window, so that it can be given its parent
    if (box.windowHandle() != nullptr && window->windowHandle() != nullptr)
        box.windowHandle()->setTransientParent(window->windowHandle());
}

} // namespace

QString BreakingAtBlanksOnly(const QString& text) {
    // A word joiner between every two characters of such a word: the line
    // breaking of Unicode breaks no line there, and it is not drawn.
    constexpr char32_t WordJoiner = 0x2060;
    QString glued;
    const QStringList words = text.split(u' ');
    for (qsizetype w = 0; w < words.size(); ++w) {
        if (w > 0)
            glued += u' ';
        const QString& word = words[w];
        if (!word.contains(u'/') && !word.contains(u':')) {
            glued += word;
            continue;
        }
        const QList<uint> points = word.toUcs4();
        for (qsizetype i = 0; i < points.size(); ++i) {
            if (i > 0)
                glued += QChar(static_cast<char16_t>(WordJoiner));
            const char32_t point = points[i];
            glued += QString::fromUcs4(&point, 1);
        }
    }
    return glued;
}

int CaptionWidth(const QString& caption) {
    QFont title = QApplication::font();
    title.setBold(true);
    if (title.pointSizeF() > 0 && title.pointSizeF() < 10)
        title.setPointSizeF(10);
    else if (title.pixelSize() > 0 && title.pixelSize() < 14)
        title.setPixelSize(14);
    return QFontMetrics(title).horizontalAdvance(caption);
}

void QtMessageBoxService::showWithDetail(const std::string& text, const std::string& caption,
                                         const std::string& detail) {
    QMessageBox box(QMessageBox::NoIcon, ShownMessage(caption), ShownMessage(text),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);
    if (!detail.empty())
        box.setInformativeText(
            QStringLiteral("<small>%1</small>")
                .arg(BreakingAtBlanksOnly(QString::fromStdString(detail)).toHtmlEscaped()));
    FitCaption(box); // last: a second line lays the box out anew
    box.setWindowModality(Qt::ApplicationModal);
    StandOverOwner(box);
    box.exec();
}

std::string ErrorBoxText(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

void QtErrorReporter::report(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromStdString(ErrorBoxText(message)), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setTextFormat(Qt::PlainText);
    FitCaption(box);
    box.setWindowModality(Qt::ApplicationModal);
    StandOverOwner(box);
    box.exec();
}

} // namespace dalmora::app
