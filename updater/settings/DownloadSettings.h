#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

struct Updater;

// What the download settings dialog does with its controls. The dialog (frmDownloadSettings)
// is reached through Updater::downloadSettings(), which loads it on first use (and anew after
// the exit unloaded it); the load step below runs then, before anything else in it.

// The option a language always includes: shown greyed, counted, never switched off.
int ForcedOption(std::int16_t languageId);

// The load step: icons, caption and texts for the current language, the forced option greyed,
// the region names.
void frmDownloadSettings_Load(Updater& updater);
// Region names: the English ones for options 0 to 6, then the language's for 0 to 5.
void SetCountryListText(Updater& updater);
QStringList RegionNamesFor(std::int16_t languageId); // options 0 to 6, as set there

// The texts the load step sets, by language.
QString DownloadSettingsCaption(std::int16_t languageId);
QString Label1Text(std::int16_t languageId);
QString Label3Text(std::int16_t languageId);

// At start-up: the first run asks (message, then the dialog modally) and clears "FirstRun";
// later runs read the stored choices. Then the forced option is greyed and the total shown.
void LoadDownloadSettings(Updater& updater);
void InitRegistry(Updater& updater);
void ReadRegistry(Updater& updater);

// A click on option k (also called by the program): the forced option stays greyed, the total
// in lblFileSize is counted anew.
void chkOptions_Click(Updater& updater, int index);
// The total of the ticked and greyed options' sizes in kB, in 32 bits.
std::int32_t DownloadTotal(Updater& updater);
// lblFileSize <- that total + " Kb". Runs at load and on every change of a tick or a size.
void ShowDownloadTotal(Updater& updater);

// Stores every option with a caption longer than two characters; sizes that are not numbers
// become "100" first.
void SaveToRegistry(Updater& updater);
void DeleteRegistrySettings(Updater& updater);

// OK stores and hides; Cancel only hides (the ticks stay in the dialog).
void cmdOK_Click(Updater& updater);
void cmdCancel_Click(Updater& updater);
// The close box is Cancel: the dialog hides and keeps its ticks; nothing is reloaded.
void DownloadSettingsCloseBox(Updater& updater);

// The menu's action: the dialog, not modal.
void ShowDownloadSettings(Updater& updater);
// At exit, after the choices were stored.
void UnloadDownloadSettings(Updater& updater);

// Size text of an option as a number of kB, when it is one.
bool SizeTextIsNumeric(const QString& text);

extern const QString kDownloadsKey; // "Software\Quillmoor Devices Ltd\Tovrin\Downloads"
