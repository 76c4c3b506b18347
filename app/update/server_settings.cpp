/*
 * Finds the configured server addresses and turns them into complete URLs. An address is read from
 * the environment or the settings, normalised by siteBaseUrl(), and then given a path and a query.
 * An address that is missing or refused becomes an empty URL, which each builder passes on
 * unchanged so that callers can test for it.
 */
#include "app/update/server_settings.h"

#include "app/preferences/settings.h"
#include "platform/desktop/os_description.h"

#include <QUrlQuery>

namespace {

QString configuredAddress(const char *environmentName, const QString &key)
{
    const QByteArray fromEnvironment = qgetenv(environmentName);
    // A variable set to an empty string counts as unset, and the settings store is then read.
    if (!fromEnvironment.isEmpty())
        return QString::fromUtf8(fromEnvironment).trimmed();
    OMBR_Settings settings;
    return settings.value(key).toString().trimmed();
}

// path must begin with a slash, because the base URL's path has lost its trailing ones.
QUrl pageUrl(const QString &address, const QString &path, const QString &query)
{
    QUrl url = siteBaseUrl(address, QStringLiteral("https"));
    if (url.isEmpty())
        return url;
    url.setPath(url.path() + path);
    url.setQuery(query);
    return url;
}

} // namespace

QString updateServerAddress()
{
    return configuredAddress("OMBRELIX_UPDATE_SERVER", QStringLiteral("UpdateServer"));
}

QString webSiteAddress()
{
    return configuredAddress("OMBRELIX_WEBSITE", QStringLiteral("WebSite"));
}

QUrl siteBaseUrl(const QString &address, const QString &defaultScheme)
{
    if (address.isEmpty())
        return QUrl();
    // Looking for "://" rather than a colon lets a bare host with a port, such as
    // "localhost:8080", take the default scheme instead of having "localhost" read as one.
    const QString text = address.contains(QLatin1String("://")) ? address : defaultScheme + QLatin1String("://") + address;
    QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!web || !url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    QString path = url.path();
    // Every trailing slash goes: "/a//" becomes "/a" and "/" becomes empty, so an appended
    // "/contact" never yields a double slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl updateCheckUrl(const QString &address, const QString &osDescription)
{
    // A bare address means http here, whereas the web pages default to https.
    QUrl url = siteBaseUrl(address, QStringLiteral("http"));
    if (url.isEmpty())
        return url;
    url.setPath(url.path() + QLatin1String("/ombrelixupdates.php"));
    QUrlQuery query;
    // QString::number writes decimal, so the query carries version=69632.
    query.addQueryItem(QStringLiteral("version"), QString::number(0x11000));
    query.addQueryItem(QStringLiteral("platform"), QStringLiteral("linux"));
    // The architecture of the program's build: the download must run where this one runs.
    query.addQueryItem(QStringLiteral("arch"), buildArchitectureName());
    query.addQueryItem(QStringLiteral("ver"), osDescription);
    query.addQueryItem(QStringLiteral("mode"), QStringLiteral("manual"));
    url.setQuery(query);
    return url;
}

QUrl productPageUrl(const QString &address)
{
    return pageUrl(address, QStringLiteral("/Ombrelix"),
                   QStringLiteral("utm_source=program&utm_medium=splash&utm_campaign=Ombrelix"));
}

QUrl supportFormUrl(const QString &address)
{
    return pageUrl(address, QStringLiteral("/contact/Ombrelix"),
                   QStringLiteral("utm_source=program&utm_medium=support&utm_campaign=Ombrelix"));
}
