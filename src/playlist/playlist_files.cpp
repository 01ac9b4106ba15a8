// Placeholder: the M3U and CSV readers and writers are being written.
#include "playlist/uDatabase.h"

int32_t TDatabase::LoadM3U(const QString&) { return 0; }
int32_t TDatabase::LoadCSV(const QString&) { return 0; }
bool TDatabase::SaveM3U(const QString&) { return false; }
bool TDatabase::SaveCSV(const QString&) { return false; }
bool TDatabase::SplitText(const QString&, QChar, QStringList&) { return false; }
TDBRec TDatabase::ParseM3UEntry(const QString&, const QString&) { return {}; }
void TDatabase::PlaceLoaded(const TDBRec&, const QString&) {}
int32_t TDatabase::FinishLoad() { return 0; }
bool TDatabase::WriteLines(const QString&) { return false; }
