#pragma once

// The run's files in the temporary folder (UpdaterState::tempFolder): the server's answer as it
// arrives (the data or the region list), and the data made fit for the unit, which is copied onto
// it and certified by the information file's digest.
inline const char* const kDownloadFileName = "temptovu.qd";
inline const char* const kProcessedFileName = "temptovuz.qd";
