/*
 * Builds the fixed-width panel that holds the Automatic blur switch and, indented under it, four
 * kind switches. Each switch starts from the value in LocalStore and sends its own signal when
 * toggled. The kind switches sit in one container, so updateKindVisibility can show or hide them
 * together.
 */
#include "annotate/BlurSidebar.h"

#include "core/LocalStore.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

BlurSidebar::BlurSidebar(QWidget* window)
    : QFrame(window)
{
    // The object name is the selector the style sheet below uses, so its rules reach only this
    // panel and its children.
    setObjectName(QStringLiteral("BlurSidebar"));
    // Lets the style sheet's background paint on this widget.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(240);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#BlurSidebar { background: #2c2c2e; border-left: 1px solid #6e6e73; }"
                                 "#BlurSidebar QLabel { color: #f5f5f7; font-weight: 600; }"
                                 "#BlurSidebar QCheckBox { color: #f5f5f7; spacing: 8px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 18, 16, 18);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(QStringLiteral("Blur"), this));
    m_automatic = new QCheckBox(QStringLiteral("Automatic"), this);
    layout->addWidget(m_automatic);
    // One container for the four kinds, so a single setVisible shows or hides them all; its left
    // margin indents them under Automatic.
    m_kinds = new QWidget(this);
    auto* kinds = new QVBoxLayout(m_kinds);
    kinds->setContentsMargins(16, 0, 0, 0);
    kinds->setSpacing(8);
    m_faces = new QCheckBox(QStringLiteral("Faces"), m_kinds);
    m_phones = new QCheckBox(QStringLiteral("Phone numbers"), m_kinds);
    m_emails = new QCheckBox(QStringLiteral("Emails"), m_kinds);
    m_apiKeys = new QCheckBox(QStringLiteral("API keys"), m_kinds);
    for (QCheckBox* box : {m_faces, m_phones, m_emails, m_apiKeys})
        kinds->addWidget(box);
    layout->addWidget(m_kinds);
    layout->addStretch(1);

    const QList<QPair<QCheckBox*, bool>> states = {
        {m_automatic, LocalStore::blurAutomatic()}, {m_faces, LocalStore::blurAutoFaces()},
        {m_phones, LocalStore::blurAutoPhones()},   {m_emails, LocalStore::blurAutoEmails()},
        {m_apiKeys, LocalStore::blurAutoApiKeys()},
    };
    // Switches never take keyboard focus. The stored state is set with signals blocked, so loading
    // it is never taken as a user toggle. The connections are also made only after this loop.
    for (const auto& [box, checked] : states) {
        box->setFocusPolicy(Qt::NoFocus);
        const QSignalBlocker blocker(box);
        box->setChecked(checked);
    }
    connect(m_automatic, &QCheckBox::toggled, this, &BlurSidebar::automaticToggled);
    connect(m_faces, &QCheckBox::toggled, this, &BlurSidebar::facesToggled);
    connect(m_phones, &QCheckBox::toggled, this, &BlurSidebar::phonesToggled);
    connect(m_emails, &QCheckBox::toggled, this, &BlurSidebar::emailsToggled);
    connect(m_apiKeys, &QCheckBox::toggled, this, &BlurSidebar::apiKeysToggled);
    // The kinds start shown only if the stored Automatic value is on.
    updateKindVisibility();
}

void BlurSidebar::updateKindVisibility()
{
    // No toggle in this file calls this. Code that reacts to automaticToggled has to call it to
    // keep the kinds in step.
    m_kinds->setVisible(m_automatic->isChecked());
}
