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

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    int m_bar = 0;
};

}   // namespace shell
