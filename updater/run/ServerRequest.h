#pragma once

#include <QString>
#include <optional>

struct Updater;

// The update server's two scripts and the query texts that ask them for data and for the
// region list. The server's address and the token text are settings: [Server] BaseAddress and
// TokenText in TovrinUpdater.conf (the --server option overrides the address).

// The base address, ending with "/".
QString updateServerBase(Updater& updater);
QString checkScriptAddress(Updater& updater); // base + "KerrowCheck.cfm?"
QString listScriptAddress(Updater& updater);  // base + "KerrowList.cfm?"

// z, s, v, b and o: token, serial number, version, a fresh random number, language.
QString BuildRequestQuery(Updater& updater);
// "&c=" and the ticked options' indices (or "&c" when none is ticked); sets
// expectedDownloadBytes from their sizes.
QString BuildOptionsQuery(Updater& updater);

// The program's version as the v key sends it: major, minor and revision with no separator.
QString ProgramVersionText();

// A query value as it travels: its ANSI bytes, letters, digits and -._~ as they are, every other
// byte as %XX, so a value can never add or change a key.
QString QueryValue(const QString& value);

// A single-precision number in the general format with at most seven significant digits, with
// the given decimal separator.
QString GeneralNumberText(float value, const QString& decimalPoint);

// A size caption in kB as a number, or nothing when the caption is not a number.
std::optional<double> SizeCaptionValue(const QString& caption);
