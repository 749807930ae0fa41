#pragma once
#include <QWidget>

namespace shell {

// The start-up picture with the aqua bar, 5 pixels high, that grows along its bottom
// edge as start-up proceeds.
class SplashWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SplashWindow(QWidget *parent = nullptr);

    int barWidth() const { return m_bar; }
    // Sets the bar's width in pixels and repaints at once (start-up does not run the
    // event loop between its steps).
    void setBarWidth(int pixels);
    // A line under the title in place of "Загрузка..." (empty: that again).
    void setMessage(const QString &text);
    QString message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    int m_bar = 0;
    QString m_message;
};

}   // namespace shell
