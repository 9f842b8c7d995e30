#pragma once

// The host text of a GitHub account: how its stored web address names the
// server towards the API, in the keychain account of its token and in
// comparisons between accounts. Every place that forms it goes through here,
// so a token is read and removed under the name it was stored by.

#include <QString>
#include <QUrl>

namespace GithubHost {

// The public service's web host.
inline constexpr auto publicHost = "github.com";

// The address's host component, percent-encoded (an IPv6 address in
// brackets), followed by ":port" when the address names a port other than
// its scheme's default; the address's whole text when it has no host
// component. "https://ghe.example:8443/x" gives "ghe.example:8443",
// "https://github.com" gives "github.com", "ghe.example" (no scheme) gives
// "ghe.example".
QString text(const QUrl& address);

} // namespace GithubHost
