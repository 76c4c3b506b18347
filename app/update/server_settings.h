#pragma once

#include <QString>
#include <QUrl>

// Addresses of the update server and of the web site. Each comes from the environment
// (OMBRELIX_UPDATE_SERVER, OMBRELIX_WEBSITE) or else from the settings store's top-level keys
// "UpdateServer" and "WebSite". Empty means not configured: no request is sent and no page opened.
QString updateServerAddress();
QString webSiteAddress();

// The base URL of an address: HTTP or HTTPS with a host and no user part, without trailing slashes. An address
// without a scheme takes defaultScheme; anything else gives an empty URL.
QUrl siteBaseUrl(const QString &address, const QString &defaultScheme);

// The update query for the update server at address, or an empty URL when it is not configured.
QUrl updateCheckUrl(const QString &address, const QString &osDescription);

// The product page and the support form on the web site at address; empty when not configured.
QUrl productPageUrl(const QString &address);
QUrl supportFormUrl(const QString &address);
