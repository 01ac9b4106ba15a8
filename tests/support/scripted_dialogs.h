// Dialogs for tests: records every text shown and answers from a script.
#pragma once

#include "platform/dialogs.h"

#include <QStringList>
#include <deque>

class ScriptedDialogs final : public Dialogs {
public:
    struct Shown {
        enum Kind { Message, Error, Question, File };
        Kind kind;
        QString text;
    };

    std::vector<Shown> shown;
    std::deque<bool> yesNoAnswers;               // AskYesNo pops one; No when empty
    bool escapeQuestions = false;                // questions that may be set aside get Escape
    std::deque<QStringList> fileAnswers;         // RunFileDialog pops one; cancelled when empty
    std::vector<FileDialogSettings> fileDialogs; // the settings each file dialog was run with
    std::deque<QString> driveAnswers;            // ChooseMediaDrive pops one; closed without OK when empty
    QStringList driveAsks;                       // the start volume of each media drive form shown
    std::function<void()> whileDriveAsked;       // runs while the media drive form is up
    std::function<void()> whileMessage;          // runs while a message box is up, as its loop would
    QStringList documentsOpened;                 // every OpenDocument path, in order

    void ShowMessage(const QString& text) override {
        shown.push_back({Shown::Message, text});
        if (whileMessage)
            whileMessage();
    }
    void ShowError(const QString& text) override { shown.push_back({Shown::Error, text}); }
    bool AskYesNo(const QString& text) override {
        shown.push_back({Shown::Question, text});
        if (yesNoAnswers.empty())
            return false;
        const bool answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    }
    std::optional<bool> AskYesNoOrDismiss(const QString& text) override {
        if (!escapeQuestions)
            return AskYesNo(text);
        shown.push_back({Shown::Question, text});
        return std::nullopt;
    }
    QStringList RunFileDialog(FileDialogSettings& settings,
                              const std::function<QString(int, const QString&)>& = {}) override {
        fileDialogs.push_back(settings);
        shown.push_back({Shown::File, settings.filter});
        if (fileAnswers.empty())
            return {};
        QStringList answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }

    QString ChooseMediaDrive(const QString& start) override {
        driveAsks << start;
        if (whileDriveAsked)
            whileDriveAsked();
        if (driveAnswers.empty())
            return {};
        QString answer = driveAnswers.front();
        driveAnswers.pop_front();
        return answer;
    }

    void OpenDocument(const QString& path) override { documentsOpened << path; }

    QStringList texts(Shown::Kind kind) const {
        QStringList out;
        for (const Shown& s : shown)
            if (s.kind == kind)
                out << s.text;
        return out;
    }
};
