#include "Vostrand/shell/updates/UpdateDialog.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vostrand {

namespace {

class MessageBoxUpdateDialog final : public UpdateDialog {
public:
    void showUpdateAvailable(const QString& displayVersion, std::function<void(bool)> done) override
    {
        auto* box = make(QStringLiteral("Vostrand %1 is available").arg(displayVersion));
        QPushButton* open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Close);
        QObject::connect(box, &QMessageBox::finished, box, [box, open, done = std::move(done)](int) {
            done(box->clickedButton() == open);
        });
        box->open();
    }

    void showUpToDate() override
    {
        auto* box = make(QStringLiteral("Vostrand is up to date."));
        box->addButton(QMessageBox::Ok);
        box->open();
    }

private:
    static QMessageBox* make(const QString& text)
    {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"), text);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        return box;
    }
};

} // namespace

std::unique_ptr<UpdateDialog> UpdateDialog::messageBoxes()
{
    return std::make_unique<MessageBoxUpdateDialog>();
}

} // namespace vostrand
