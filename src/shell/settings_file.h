// The settings file "ZelvosMP3Player.dat": one record of 19 fields, little-endian, no header.
// The record is read and written here apart from the window, so a damaged file can be tried fast.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

class QIODevice;

struct SettingsRecord {
    int32_t top = 0;
    int32_t left = 0;
    std::array<int32_t, 11> eqPositions{}; // [1..10] as TMain::EqPositions; [0] unused
    QString playlistDir;
    QString mediaDir;
    QString playlistFile;
    QString eqDir;
    uint8_t hintsOn = 1;
    int32_t volume = 0;
    int32_t balance = 0;
    uint8_t saRange4k = 1;
    uint8_t saRange20k = 0;
    uint8_t envelopeMode = 0;
    uint8_t meterOnLine = 0;
    uint8_t effectsOn = 0;

    bool operator==(const SettingsRecord&) const = default;
};

inline constexpr char kSettingsFileName[] = "ZelvosMP3Player.dat";

// Reads field after field from `in`. A field the data does not reach keeps its value in `record`;
// one reached only in part gets the bytes that are there. A text's storage takes at most 256 bytes
// (its length byte and 255 characters); the rest of its count is skipped, so later fields stay aligned.
void ReadSettingsRecord(QIODevice& in, SettingsRecord& record);

// The bytes of the whole record: 82 plus the lengths of the four texts.
QByteArray EncodeSettingsRecord(const SettingsRecord& record);

// A text as stored: Latin-1 when that keeps it, else UTF-8; empty when it does not fit whole in
// 255 bytes.
QByteArray EncodeSettingsText(const QString& text);
// Bytes back to a text: UTF-8 when they are valid UTF-8, else Latin-1.
QString DecodeSettingsText(const QByteArray& bytes);
