#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

// The Internet calls of the downloads, with the WinINet semantics they rely on: a session, a
// request on it for one address, reads of the answer's body, handles closed by number, the
// thread's last error, and the one-shot download of an address into a file.
//
// Handles are numbers the layer gives out (never reused, 0 for a failure), so the log can quote
// them. Every request is a plain GET made afresh at the server: no cache, no cookies, the system's
// proxy settings, redirects followed; the HTTP status is not examined, whatever body comes back is
// the answer. Every wait lets events run, so the window never freezes.
class Internet {
public:
    using Handle = std::uint32_t;

    virtual ~Internet();

    // InternetOpen: a session whose requests carry the agent name. 0 when no session can be made.
    virtual Handle openSession(const QString& agent) = 0;

    // InternetOpenUrl: asks the server for the address and waits until its answer begins. 0 when
    // the address cannot be opened: malformed, not http or https, unknown host, refused
    // connection, no answer in time, or an unknown session.
    virtual Handle openUrl(Handle session, const QString& address) = 0;

    // InternetReadFile: the next bytes of the body, `size` of them unless the body ends first
    // (waiting for them while events run). True with no bytes at the end of the body; false when
    // the transfer broke off or the handle is not an open request (lastError() tells which).
    virtual bool readFile(Handle request, QByteArray& block, int size) = 0;

    // InternetCloseHandle: a session closes its open requests with it. False for an unknown
    // handle (0 included).
    virtual bool closeHandle(Handle handle) = 0;

    // URLDownloadToFile: the whole answer into the file at a Windows path, replacing it, sent with
    // the agent name. The file is written only when the whole answer has arrived; an answer
    // beyond maxBytes (when not negative) fails as one that broke off. Returns an HRESULT: 0 or
    // a failure code.
    virtual std::int32_t downloadToFile(const QString& agent, const QString& address,
                                        const QString& path, std::int64_t maxBytes = -1) = 0;

    // An overall deadline, msFromNow on the clock: every wait of every request after it fails as
    // a timeout (12002). nullopt lifts it.
    virtual void setDeadline(std::optional<std::uint32_t> msFromNow) = 0;

    // GetLastError as the latest call left it: 0 after a success, else a system or WinINet code.
    virtual std::uint32_t lastError() const = 0;
};

// The codes lastError() and downloadToFile() report.
namespace inet {
constexpr std::uint32_t ErrorNotEnoughMemory = 8;
constexpr std::uint32_t ErrorInvalidHandle = 6;
constexpr std::uint32_t ErrorInternetTimeout = 12002;
constexpr std::uint32_t ErrorInternetInternalError = 12004;
constexpr std::uint32_t ErrorInternetInvalidUrl = 12005;
constexpr std::uint32_t ErrorInternetUnrecognizedScheme = 12006;
constexpr std::uint32_t ErrorInternetNameNotResolved = 12007;
constexpr std::uint32_t ErrorInternetCannotConnect = 12029;
constexpr std::uint32_t ErrorInternetConnectionAborted = 12030;
constexpr std::uint32_t ErrorInternetConnectionReset = 12031;
constexpr std::uint32_t ErrorHttpRedirectFailed = 12156;
constexpr std::uint32_t ErrorInternetSecureFailure = 12175;

constexpr std::int32_t S_Ok = 0;
constexpr std::int32_t E_OutOfMemory = static_cast<std::int32_t>(0x8007000EU);
constexpr std::int32_t E_PathNotFound = static_cast<std::int32_t>(0x80070003U);
constexpr std::int32_t E_AccessDenied = static_cast<std::int32_t>(0x80070005U);
constexpr std::int32_t InetE_InvalidUrl = static_cast<std::int32_t>(0x800C0002U);
constexpr std::int32_t InetE_ResourceNotFound = static_cast<std::int32_t>(0x800C0005U);
constexpr std::int32_t InetE_DownloadFailure = static_cast<std::int32_t>(0x800C0008U);
} // namespace inet

} // namespace platform
