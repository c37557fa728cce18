#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>

class Updater;
class QLabel;

// The prompts' own small palette, light or dark by the platform's appearance.
struct UpdatePalette
{
    QColor card, screen, text, secondaryText, border, accent, danger;
    static UpdatePalette current();
};

// A button of the prompts: primary (accent) or plain; without an action it is drawn faded and
// does nothing.
class UpdateButton final : public QWidget
{
    Q_OBJECT
public:
    UpdateButton(const QString &label, std::function<void()> action, bool primary,
                 const UpdatePalette &palette, QWidget *parent = nullptr);
    bool hasAction() const { return bool(_action); }
    QString label() const { return _label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString _label;
    std::function<void()> _action;
    bool _primary;
    UpdatePalette _palette;
};

// Wraps the page: the content, the update card in the lower right corner and, while this build
// may no longer be used, the blocking screen over everything. Without a registered updater it
// shows the content unchanged.
class UpdateHost final : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateHost(QWidget *content, QWidget *parent = nullptr);
    UpdateHost(QWidget *content, Updater *updater, QWidget *parent = nullptr);

    QWidget *content() const { return _content; }
    QWidget *card() const { return _card; }         // null while not shown
    QWidget *blocking() const { return _blocking; } // null while not shown

    static QString title(const Updater &updater);
    static QString progressLine(const Updater &updater);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuild();
    void _place();
    QWidget *_makeCard(const UpdatePalette &palette);
    QWidget *_makeBlocking(const UpdatePalette &palette);

    QWidget *_content;
    QPointer<Updater> _updater;
    QWidget *_card = nullptr;
    QWidget *_blocking = nullptr;
};
