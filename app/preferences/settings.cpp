/*
 * Fixes the organisation and application names that locate the store.
 */
#include "app/preferences/settings.h"

OMBR_Settings::OMBR_Settings() : QSettings(QStringLiteral("Korvel LLC"), QStringLiteral("Ombrelix")) {}

OMBR_Settings::~OMBR_Settings() = default;
