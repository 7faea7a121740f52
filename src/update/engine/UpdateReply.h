#pragma once

#include <functional>
#include <memory>

// The answer to an update offer or to the request to install and relaunch.
enum class UpdateChoice { Skip = 0, Install = 1, Dismiss = 2 };

// A reply the engine hands to its driver. Copies share one answer: the first
// call counts, later calls are ignored. When the last copy goes without an
// answer, the reply is answered with Dismiss, so a dropped reply never leaves
// a session open.
class UpdateReply
{
public:
    using Handler = std::function<void(UpdateChoice)>;

    UpdateReply() = default;
    explicit UpdateReply(Handler handler);

    explicit operator bool() const { return m_state != nullptr; }
    void operator()(UpdateChoice choice) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
