// The floor for start-up time and memory: a window with the same fifteen Qt widgets as the
// query window, placed the same way, and nothing else (no table, no font choice, no handlers).

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    (new QLabel(QString::fromUtf8("身份证号="), &window))->setGeometry(24, 32, 56, 24);
    (new QLineEdit(&window))->setGeometry(80, 32, 120, 24);
    (new QPushButton(QString::fromUtf8("查 找"), &window))->setGeometry(216, 32, 80, 24);
    auto* group = new QGroupBox(QString::fromUtf8("结果"), &window);
    group->setGeometry(24, 88, 240, 240);
    const char* captions[] = {"姓名:", "身份证号:", "笔试成绩:", "是否进面试:", "其他事项:"};
    for (int i = 0; i < 5; ++i) {
        (new QLabel(QString::fromUtf8(captions[i]), group))->setGeometry(10, 24 + 34 * i, 69, 24);
        (new QLineEdit(group))->setGeometry(88, 24 + 34 * i, 112, 24);
    }
    (new QPushButton(QString::fromUtf8("保存修改"), group))->setGeometry(64, 191, 120, 32);
    window.move(50, 50);
    window.setFixedSize(310, 381);
    window.show();
    return app.exec();
}
