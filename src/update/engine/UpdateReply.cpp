#include "update/engine/UpdateReply.h"

struct UpdateReply::State
{
    Handler handler;
    bool answered = false;

    ~State()
    {
        if (!answered && handler)
            handler(UpdateChoice::Dismiss);
    }
};

UpdateReply::UpdateReply(Handler handler) : m_state(std::make_shared<State>())
{
    m_state->handler = std::move(handler);
}

void UpdateReply::operator()(UpdateChoice choice) const
{
    if (!m_state || m_state->answered)
        return;
    m_state->answered = true;
    // The handler may drop the last other copy; keep the state alive for the call.
    const std::shared_ptr<State> keep = m_state;
    if (keep->handler)
        keep->handler(choice);
}

bool UpdateReply::answered() const
{
    return m_state && m_state->answered;
}
