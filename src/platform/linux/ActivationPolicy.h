#pragma once

// The application's activation policy: 0 Regular (shown among running
// applications with its windows), 1 Accessory (a tray agent). X11 has no
// such switch, so the layer keeps the value; tests replace the service.
class IActivationPolicy
{
public:
    virtual ~IActivationPolicy() = default;
    virtual int policy() const = 0;
    virtual bool setPolicy(int policy) = 0;
    // Hides every window of the application.
    virtual void hideApplication() = 0;
};

class ActivationPolicy : public IActivationPolicy
{
public:
    int policy() const override { return m_policy; }
    bool setPolicy(int policy) override;
    void hideApplication() override;

private:
    int m_policy = 1; // a tray agent starts as one
};
