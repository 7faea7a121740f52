#pragma once

// The blur sidebar beside the canvas while the Blur tool is on: the
// Automatic switch and the four kinds it blurs, kept in the settings.
#include <QFrame>

class QCheckBox;

class BlurSidebar : public QFrame {
    Q_OBJECT

public:
    explicit BlurSidebar(QWidget* window);

    QCheckBox* automaticCheck() const { return m_automatic; }
    QCheckBox* facesCheck() const { return m_faces; }
    QCheckBox* phonesCheck() const { return m_phones; }
    QCheckBox* emailsCheck() const { return m_emails; }
    QCheckBox* apiKeysCheck() const { return m_apiKeys; }
    // The kinds show only while Automatic is on.
    void updateKindVisibility();

signals:
    void automaticToggled(bool on);
    void facesToggled(bool on);
    void phonesToggled(bool on);
    void emailsToggled(bool on);
    void apiKeysToggled(bool on);

private:
    QCheckBox* m_automatic = nullptr;
    QWidget* m_kinds = nullptr;
    QCheckBox* m_faces = nullptr;
    QCheckBox* m_phones = nullptr;
    QCheckBox* m_emails = nullptr;
    QCheckBox* m_apiKeys = nullptr;
};
