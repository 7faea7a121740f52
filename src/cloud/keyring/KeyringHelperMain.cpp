// tavrinel-keyring: started by the program for a burst of keyring calls.
// Reads requests on standard input and writes each answer to standard output
// (see KeyringWire.h), calling libsecret synchronously, so that the program
// itself never loads libsecret, GIO and libgcrypt. Ends when its input
// closes. It writes nothing else anywhere: values pass only through the
// pipe.

#include <libsecret/secret.h>

#include "cloud/keyring/KeyringWire.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Used both as the schema name and as the value of each item's service attribute.
constexpr char kService[] = "com.tavrinel.app";
constexpr char kLabel[] = "Tavrinel";
constexpr char kContentType[] = "application/octet-stream";

const SecretSchema* schema()
{
    // Built once, on first use. The zeroed struct ends the attribute list after the two named
    // entries, because libsecret reads attributes up to the first one without a name.
    static const SecretSchema s = [] {
        SecretSchema x;
        std::memset(&x, 0, sizeof x);
        x.name = kService;
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0].name = "service";
        x.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        x.attributes[1].name = "account";
        x.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return x;
    }();
    return &s;
}

struct Answer
{
    int status = 0;
    std::string text = "success";
    bool flag = false;
    std::string value;

    // Field order follows the wire's answer order: status as decimal text, text, flag as "1" or
    // "0", value. A default Answer encodes status 0 with the text "success".
    std::vector<std::string> fields() const { return {std::to_string(status), text, flag ? "1" : "0", value}; }
};

// Consumes the GError of one keyring call.
void takeStatus(GError*& err, Answer* answer)
{
    if (!err)
        return;
    // A failed call replaces the default success with the error's code and "domain: message" text.
    // The error is then freed, and the caller's pointer is reset to null.
    answer->status = err->code;
    answer->text = std::string(g_quark_to_string(err->domain)) + ": " + (err->message ? err->message : "");
    g_clear_error(&err);
}

Answer store(const std::string& account, const std::string& value)
{
    Answer answer;
    // The value goes in with its explicit length, so it may hold zero bytes. A null result stops
    // with status -1 before the keyring is touched.
    SecretValue* secret = secret_value_new(value.data(), gssize(value.size()), kContentType);
    if (!secret) {
        answer.status = -1;
        answer.text = "secret value alloc failed";
        return answer;
    }
    GError* err = nullptr;
    // Storing replaces an existing item with the same attributes in place.
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret, nullptr, &err,
                                      "service", kService, "account", account.c_str(), nullptr);
    secret_value_unref(secret);
    takeStatus(err, &answer);
    return answer;
}

Answer lookup(const std::string& account)
{
    Answer answer;
    GError* err = nullptr;
    // When the result is null and no error is set, status stays 0 and flag stays false, which the
    // answer reports as not found.
    SecretValue* secret = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", kService,
                                                             "account", account.c_str(), nullptr);
    takeStatus(err, &answer);
    if (secret) {
        // A value is reported only when no error came with it; the secret is released in both
        // cases.
        if (answer.status == 0) {
            gsize length = 0;
            const gchar* data = secret_value_get(secret, &length);
            answer.flag = true;
            answer.value.assign(data, length);
        }
        secret_value_unref(secret);
    }
    return answer;
}

Answer clear(const std::string& account)
{
    Answer answer;
    GError* err = nullptr;
    // The flag is libsecret's return value: true when at least one matching item was removed.
    answer.flag = secret_password_clear_sync(schema(), nullptr, &err, "service", kService, "account",
                                             account.c_str(), nullptr);
    takeStatus(err, &answer);
    return answer;
}

Answer handle(const std::vector<std::string>& request)
{
    // main checks for exactly three fields before calling, so indexes 1 and 2 are always present.
    // Any operation other than the three names gives status -1 and "unknown request".
    const std::string& op = request[0];
    if (op == KeyringWire::kStore)
        return store(request[1], request[2]);
    if (op == KeyringWire::kLookup)
        return lookup(request[1]);
    if (op == KeyringWire::kClear)
        return clear(request[1]);
    Answer answer;
    answer.status = -1;
    answer.text = "unknown request";
    return answer;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Retries after EINTR and keeps going after partial writes. A zero-byte write or any other
        // error returns false, so main can exit.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

int main()
{
    // A program that went away ends this one through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // buffer holds bytes read but not yet decoded. Each pass first tries to take one whole request
    // from its front, and reads more only when that request is incomplete.
    std::string buffer;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        std::vector<std::string> request;
        std::size_t used = 0;
        switch (KeyringWire::decode(buffer, &request, &used)) {
        case KeyringWire::Decoded::Invalid:
            // Exit codes: 2 for a malformed or wrongly sized request or a read error, 3 when an
            // answer cannot be written, and 0 only when input ends exactly between requests.
            return 2;
        case KeyringWire::Decoded::Complete:
            if (request.size() != KeyringWire::kRequestFields)
                return 2;
            // Only the decoded request is removed, so requests already waiting in the buffer are
            // handled on the next pass without another read.
            buffer.erase(0, used);
            if (!writeAll(STDOUT_FILENO, KeyringWire::encode(handle(request).fields())))
                return 3;
            continue;
        case KeyringWire::Decoded::Incomplete:
            break;
        }
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return buffer.empty() ? 0 : 2;
        if (n < 0)
            return 2;
        buffer.append(chunk.data(), std::size_t(n));
    }
}
