// Say again through the controller: a recording of known transmissions
// played from a loopback station fills the list (newest first, with UTC time
// and length); then each row presses keys (R: say again, a digit: Enter on
// that row, E: Escape) and checks what is replayed and that live audio is
// muted exactly while a replay plays, also when it plays to its end. Saving:
// files named safely, decoded back to the length saved, also when a file
// size limit stops the writing half-way; after the station changed, a file
// for each station and format, each holding only its own. Across a
// monitor's feeds: one list, newest first, each row marked with its station;
// say again steps through it and, while a replay plays, every other live
// station is unheard; a save writes each station's rows to its own file.
#include <sys/resource.h>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "controller/AllTransmissions.h"
#include "tests/controller/ControllerHarness.h"
#include "tools/loopback/LoopbackServer.h"
#include "tools/transmission-recordings/RecordingSet.h"

namespace orvento::test {

using State = PlaybackController::PlayState;

class SayAgainTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void keysChooseWhatIsReplayed_data();
    void keysChooseWhatIsReplayed();
    void aReplayEndsByItselfAndLiveReturns();
    void savedFilesPlayBack_data();
    void savedFilesPlayBack();
    void fileNamesAreSafe_data();
    void fileNamesAreSafe();
    void copiesOfLongNamesFit_data();
    void copiesOfLongNamesFit();
    void savesSplitByStation_data();
    void savesSplitByStation();
    void sayAgainAcrossFeeds();
    void aDropResumesWhereItLeftOff_data();
    void aDropResumesWhereItLeftOff();

  private:
    QString towerTitle() const {
        return QStringLiteral("127.0.0.1:%1/tower.mp3").arg(h_->server.port());
    }
    std::shared_ptr<std::atomic<bool>> liveMute_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<ControllerHarness> h_;
    QTemporaryDir recordings_;
};

void SayAgainTest::initTestCase() {
    AudioOutputChoice live;
    live.kind = AudioOutputChoice::Kind::Null;
    live.realTime = false;  // the whole recording at once
    live.muted = liveMute_;
    h_ = std::make_unique<ControllerHarness>(std::make_shared<EngineServices>(live));
    // The recording ends: it is not brought back, so its end is the stream's end.
    h_->controller->setReconnectWhenDropped(false);
    AudioOutputChoice replays;
    replays.kind = AudioOutputChoice::Kind::Null;
    h_->controller->replay().setOutputs(replays, liveMute_);
    h_->server.setScript(
        "/tower.mp3",
        loopback::Script::fromFile(ORVENTO_TRANSMISSION_TEST_RECORDINGS "/tower-mp3-8k.mp3"));
    h_->controller->setAddressText(h_->url("/tower.mp3"));
    h_->controller->replay().saver().setFolder(recordings_.path());
    h_->controller->replay().setRecording(true);
    h_->controller->press();
    // The recording's five transmissions, all heard to their end.
    const TransmissionListModel& list = h_->controller->replay().transmissions();
    QVERIFY2(QTest::qWaitFor([&] { return list.rowCount() == 5 && !list.at(0).inProgress; }, 20000),
             qPrintable(QString::number(list.rowCount())));
    // A typed address is named by its host and path.
    QCOMPARE(list.at(0).feed, towerTitle());
    QVERIFY(std::abs(list.at(0).durationSeconds - (42.438 - 37.600)) < 0.3);
    QVERIFY(std::abs(list.at(4).durationSeconds - (5.601 - 2.317)) < 0.3);
    const QString text = list.data(list.index(0), Qt::DisplayRole).toString();
    // Recorded as it came: the whole recording, once the stream has ended.
    QVERIFY(QTest::qWaitFor([&] { return h_->controller->playState() == State::Idle; }, 20000));
    const QStringList recorded = QDir(recordings_.path()).entryList(QDir::Files);
    QCOMPARE(recorded.size(), 1);
    recordings::Pcm pcm;
    std::string error;
    QVERIFY(recordings::decode(recordings_.filePath(recorded[0]).toStdString(), pcm, error));
    QVERIFY2(std::abs(pcm.seconds() - 45) < 0.8, qPrintable(QString::number(pcm.seconds())));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\dZ  4\\.\\d s$"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
}

void SayAgainTest::keysChooseWhatIsReplayed_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("replayedRow");  // -1: no replay on
    QTest::newRow("R: the newest") << "R" << 0;
    QTest::newRow("R R: one further back") << "RR" << 1;
    QTest::newRow("R five times: the oldest") << "RRRRR" << 4;
    QTest::newRow("R at the oldest: stays") << "RRRRRRR" << 4;
    QTest::newRow("Enter on row 2") << "2" << 2;
    QTest::newRow("Enter on row 2, R: back from there") << "2R" << 3;
    QTest::newRow("Escape ends it") << "RRE" << -1;
    QTest::newRow("Escape without a replay") << "E" << -1;
    QTest::newRow("R after Escape: the newest again") << "RRER" << 0;
}

void SayAgainTest::keysChooseWhatIsReplayed() {
    QFETCH(QString, keys);
    QFETCH(int, replayedRow);
    StationReplay& replay = h_->controller->replay();
    for (const QChar key : keys) {
        if (key == QLatin1Char('R')) {
            replay.sayAgain();
        } else if (key == QLatin1Char('E')) {
            replay.endReplay();
        } else {
            replay.playRow(key.digitValue());
        }
    }
    QCOMPARE(replay.replayingRow(), replayedRow);
    QCOMPARE(replay.replaying(), replayedRow >= 0);
    QCOMPARE(liveMute_->load(), replayedRow >= 0);
    replay.endReplay();
    QVERIFY(!liveMute_->load());
}

void SayAgainTest::aReplayEndsByItselfAndLiveReturns() {
    // Played in real time: about four seconds.
    AudioOutputChoice replays;
    replays.kind = AudioOutputChoice::Kind::Null;
    replays.realTime = true;
    StationReplay& replay = h_->controller->replay();
    replay.setOutputs(replays, liveMute_);
    QSignalSpy changes(&replay, &StationReplay::replayingChanged);
    replay.playRow(4);
    QVERIFY(liveMute_->load());
    QVERIFY(QTest::qWaitFor([&] { return !replay.replaying(); }, 15000));
    QVERIFY(!liveMute_->load());
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
}

void SayAgainTest::savedFilesPlayBack_data() {
    QTest::addColumn<QString>("what");      // rows "0,1" or minutes "m1"
    QTest::addColumn<qint64>("sizeLimit");  // RLIMIT_FSIZE, 0: none
    QTest::addColumn<bool>("writable");
    QTest::newRow("two transmissions") << "0,1" << qint64{0} << true;
    QTest::newRow("the last minute") << "m1" << qint64{0} << true;
    QTest::newRow("a file size limit half-way") << "m1" << qint64{40000} << true;
    QTest::newRow("an unwritable folder") << "0" << qint64{0} << false;
}

void SayAgainTest::savedFilesPlayBack() {
    QFETCH(QString, what);
    QFETCH(qint64, sizeLimit);
    QFETCH(bool, writable);
    QTemporaryDir dir;
    TransmissionSaver& saver = h_->controller->replay().saver();
    saver.setFolder(writable ? dir.filePath(QStringLiteral("Orvento"))
                             : QStringLiteral("/dev/null/Orvento"));
    QSignalSpy failures(&saver, &TransmissionSaver::failed);
    const TransmissionListModel& list = h_->controller->replay().transmissions();
    double expected = 45;  // the whole recording
    QString path;
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    if (sizeLimit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{static_cast<rlim_t>(sizeLimit), saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
        expected = static_cast<double>(sizeLimit) / 2000;  // 16 kbit/s
    }
    QStringList paths;
    if (what.startsWith(QLatin1Char('m'))) {
        paths = saver.saveLastMinutes(what.mid(1).toInt()).paths;
    } else {
        QList<int> rows;
        expected = 0;
        for (const QString& row : what.split(QLatin1Char(','))) {
            rows.append(row.toInt());
            expected += list.at(row.toInt()).durationSeconds + StationHistory::kLeadInSeconds;
        }
        paths = saver.saveRows(rows).paths;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(paths.size() <= 1);
    path = paths.value(0);
    QCOMPARE(path.isEmpty(), sizeLimit > 0 || !writable);
    QCOMPARE(failures.count(), path.isEmpty() ? 1 : 0);
    if (!writable) {
        QVERIFY(failures.at(0).at(0).toString().contains(QStringLiteral("/dev/null/Orvento")));
        return;
    }
    const QStringList files = QDir(dir.filePath(QStringLiteral("Orvento"))).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // Host and path, the characters FAT does not take replaced.
    const QString title = QStringLiteral("127.0.0.1_%1_tower.mp3 20").arg(h_->server.port());
    QVERIFY2(files[0].startsWith(title) && files[0].endsWith("Z.mp3"), qPrintable(files[0]));
    recordings::Pcm pcm;
    std::string error;
    const QString written = dir.filePath(QStringLiteral("Orvento/") + files[0]);
    QVERIFY2(recordings::decode(written.toStdString(), pcm, error), error.c_str());
    QVERIFY2(std::abs(pcm.seconds() - expected) < 0.8,
             qPrintable(QString::number(pcm.seconds()) + " s, not " + QString::number(expected)));
}

void SayAgainTest::fileNamesAreSafe_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("start");  // the name before the time
    QTest::newRow("slashes") << "a/b\\c"
                             << "a_b_c";
    QTest::newRow("control characters") << "\tTower\x01 1\n"
                                        << "Tower 1";
    QTest::newRow("bidirectional controls")
        << QString::fromUtf8("Tower\u202Egnp.exe \u2066A\u2069\u200F\u061C") << "Towergnp.exe A";
    QTest::newRow("FAT's forbidden characters") << "a<b>c:d\"e|f?g*h"
                                                << "a_b_c_d_e_f_g_h";
    QTest::newRow("hidden") << ".tower"
                            << "_tower";
    QTest::newRow("trailing dots and spaces") << "Tower. . "
                                              << "Tower";
    QTest::newRow("a DOS device") << "con"
                                  << "con_";
    QTest::newRow("a DOS device with an extension") << "COM1.tower"
                                                    << "COM1_.tower";
    QTest::newRow("only like a DOS device") << "Console"
                                            << "Console";
    QTest::newRow("a typed address") << "http://u:secret@127.0.0.1:18700/fmt?p=a1#x"
                                     << "127.0.0.1_18700_fmt";
    QTest::newRow("a typed address, the scheme's port") << "https://example.net:443/live/"
                                                        << "example.net_live";
    QTest::newRow("empty") << ""
                           << "Orvento";
    QTest::newRow("nothing left") << " ..\u200E"
                                  << "Orvento";
    QTest::newRow("too long") << QString(300, QChar(0xE9)) << QString(115, QChar(0xE9));
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // 4 bytes, 2 UTF-16 units
    QTest::newRow("too long, astral") << clef.repeated(100) << clef.repeated(57);
}

void SayAgainTest::fileNamesAreSafe() {
    QFETCH(QString, station);
    QFETCH(QString, start);
    const QDateTime when(QDate(2026, 12, 7), QTime(14, 22, 7), Qt::UTC);
    const QString name = TransmissionSaver::safeFileName(station, when, QStringLiteral("mp3"));
    QVERIFY2(name.endsWith(QStringLiteral(" 2026-12-07 14-22-07Z.mp3")), qPrintable(name));
    QVERIFY(name.toUtf8().size() <= TransmissionSaver::kNameLimitBytes);
    QVERIFY(QString::fromUtf8(name.toUtf8()) == name);
    for (const QChar c : name) {
        QVERIFY2(!QStringView(u"<>:\"/\\|?*").contains(c) && c.category() != QChar::Other_Control &&
                     c.category() != QChar::Other_Format,
                 qPrintable(name));
    }
    QCOMPARE(name.chopped(25), start);
}

void SayAgainTest::copiesOfLongNamesFit_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("copies");
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    QTest::newRow("long ASCII, 2nd copy") << QString(300, QLatin1Char('a')) << 2;
    QTest::newRow("long ASCII, 10th copy") << QString(300, QLatin1Char('a')) << 10;
    QTest::newRow("two-byte letters, 2nd copy") << QString(300, QChar(0xE9)) << 2;
    QTest::newRow("two-byte letters, 10th copy") << QString(300, QChar(0xE9)) << 10;
    QTest::newRow("four-byte letters, 10th copy") << clef.repeated(100) << 10;
    QTest::newRow("short, 10th copy") << "Tower" << 10;
}

void SayAgainTest::copiesOfLongNamesFit() {
    QFETCH(QString, station);
    QFETCH(int, copies);
    QTemporaryDir dir;
    const QDateTime when(QDate(2026, 12, 7), QTime(14, 22, 7), Qt::UTC);
    QString name;
    for (int copy = 1; copy <= copies; ++copy) {
        QString problem;
        const QString path = TransmissionSaver::newFilePathIn(dir.path(), station, when,
                                                              QStringLiteral("mp3"), problem);
        QFile file(path);
        // The file system takes it: no "File name too long".
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly),
                 qPrintable(path + ": " + file.errorString()));
        name = QFileInfo(path).fileName();
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), copies);
    QVERIFY2(name.endsWith(QStringLiteral("Z (%1).mp3").arg(copies)), qPrintable(name));
    QVERIFY(name.toUtf8().size() <= TransmissionSaver::kNameLimitBytes);
    QVERIFY(QString::fromUtf8(name.toUtf8()) == name);  // no half a character
    QVERIFY(name.startsWith(station.left(4)));
}

void SayAgainTest::savesSplitByStation_data() {
    // Played in turn, each whole: "<station>/<recording>"; each file written
    // after: "<station>.<extension>".
    QTest::addColumn<QStringList>("stations");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("MP3, then AAC") << QStringList{"Tower/tower", "Approach/approach"}
                                   << QStringList{"Tower.mp3", "Approach.aac"};
    QTest::newRow("MP3, AAC, MP3") << QStringList{"Tower/tower", "Approach/approach", "Tower/tower"}
                                   << QStringList{"Tower.mp3", "Approach.aac"};
    QTest::newRow("two MP3 stations")
        << QStringList{"Tower/tower", "Ground/ground"} << QStringList{"Tower.mp3", "Ground.mp3"};
    QTest::newRow("two stations of one format")
        << QStringList{"Tower/tower", "Kule/tower"} << QStringList{"Tower.mp3", "Kule.mp3"};
    QTest::newRow("a station changes its format")
        << QStringList{"Tower/tower", "Tower/approach"} << QStringList{"Tower.mp3", "Tower.aac"};
}

void SayAgainTest::savesSplitByStation() {
    QFETCH(QStringList, stations);
    QFETCH(QStringList, files);
    struct Recording {
        const char* path;
        const char* extension;
        double seconds;
    };
    const std::map<QString, Recording> recordings{
        {"tower", {"/tower-mp3-8k.mp3", "mp3", 45.0}},
        {"approach", {"/approach-aac-16k.aac", "aac", 45.1}},
        {"ground", {"/ground-mp3-16k.mp3", "mp3", 30.8}},
    };
    AudioOutputChoice untimed;
    untimed.kind = AudioOutputChoice::Kind::Null;
    untimed.realTime = false;
    ControllerHarness h(std::make_shared<EngineServices>(untimed));
    h.controller->setReconnectWhenDropped(false);
    for (const auto& [name, recording] : recordings) {
        h.server.setScript(recording.path,
                           loopback::Script::fromFile(
                               std::string(ORVENTO_TRANSMISSION_TEST_RECORDINGS) + recording.path));
    }
    // Recorded all along: a file for each stream, named for its station.
    QTemporaryDir recorded;
    h.controller->replay().saver().setFolder(recorded.path());
    h.controller->replay().setRecording(true);
    QStringList recordedAs;
    // Each stretch played: its file and where it ends on the history's clock.
    std::vector<std::pair<qsizetype, double>> stretches;
    QList<double> seconds(files.size(), 0);
    double clock = 0;
    for (const QString& played : stations) {
        const QString station = played.section(QLatin1Char('/'), 0, 0);
        const Recording& recording = recordings.at(played.section(QLatin1Char('/'), 1));
        const qsizetype file = files.indexOf(station + QLatin1Char('.') + recording.extension);
        QVERIFY(file >= 0);
        const double began = clock;
        clock += recording.seconds;
        stretches.emplace_back(file, clock);
        seconds[file] += recording.seconds;
        recordedAs.append(station + QLatin1Char(' ') + recording.extension);
        h.controller->chooseStation(Station{station, h.url(recording.path)});
        h.controller->press();
        QVERIFY(QTest::qWaitFor([&] { return h.controller->playState() == State::Idle; }, 30000));
        // Its rows, found by the stream's end, come after.
        const TransmissionListModel& list = h.controller->replay().transmissions();
        QVERIFY(QTest::qWaitFor(
            [&] { return list.at(0).startSeconds > began && !list.at(0).inProgress; }, 10000));
    }
    h.controller->replay().setRecording(false);
    QStringList recordedFiles;
    for (const QString& name : QDir(recorded.path()).entryList(QDir::Files)) {
        recordedFiles.append(name.section(QStringLiteral(" 20"), 0, 0) + QLatin1Char(' ') +
                             name.section(QLatin1Char('.'), -1));
    }
    recordedFiles.sort();
    recordedAs.sort();
    QCOMPARE(recordedFiles, recordedAs);

    QTemporaryDir dir;
    TransmissionSaver& saver = h.controller->replay().saver();
    saver.setFolder(dir.path());
    QSignalSpy said(&saver, &TransmissionSaver::saved);

    const auto check = [&](const QStringList& paths, const QList<double>& expected) {
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), files.size());
        QCOMPARE(paths.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString name = QFileInfo(paths[i]).fileName();
            const QString station = files[i].section(QLatin1Char('.'), 0, 0);
            const QString extension = files[i].section(QLatin1Char('.'), 1);
            QVERIFY2(name.startsWith(station + QStringLiteral(" 20")) &&
                         name.endsWith(QLatin1Char('.') + extension),
                     qPrintable(name));
            recordings::Pcm pcm;
            std::string error;
            QVERIFY2(recordings::decode(paths[i].toStdString(), pcm, error), error.c_str());
            QVERIFY2(std::abs(pcm.seconds() - expected[i]) < 1.5,
                     qPrintable(name + ": " + QString::number(pcm.seconds()) + " s, not " +
                                QString::number(expected[i])));
        }
    };
    // The last minute: the whole of each station, in its own file.
    const TransmissionSaver::Outcome minute = saver.saveLastMinutes(1);
    QVERIFY2(minute.problem.isEmpty(), qPrintable(minute.problem));
    check(minute.paths, seconds);
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.at(0).at(0).toStringList(), minute.paths);
    QVERIFY(TransmissionSaver::savedText(minute.paths).contains(minute.paths.last()));

    // Every transmission: again a file for each station, of its rows alone.
    for (const QString& file : QDir(dir.path()).entryList(QDir::Files)) {
        QVERIFY(QDir(dir.path()).remove(file));
    }
    const TransmissionListModel& list = h.controller->replay().transmissions();
    QList<int> rows;
    QList<double> heard(files.size(), 0);
    for (int row = 0; row < list.rowCount(); ++row) {
        rows.append(row);
        const auto stretch = std::find_if(stretches.begin(), stretches.end(), [&](const auto& s) {
            return list.at(row).startSeconds < s.second;
        });
        QVERIFY(stretch != stretches.end());
        QVERIFY(files[stretch->first].startsWith(list.at(row).feed + QLatin1Char('.')));
        heard[stretch->first] += list.at(row).durationSeconds + StationHistory::kLeadInSeconds;
    }
    const TransmissionSaver::Outcome chosen = saver.saveRows(rows);
    QVERIFY2(chosen.problem.isEmpty(), qPrintable(chosen.problem));
    check(chosen.paths, heard);
}

void SayAgainTest::sayAgainAcrossFeeds() {
    AudioOutputChoice untimed;
    untimed.kind = AudioOutputChoice::Kind::Null;
    untimed.realTime = false;
    Mixer mixer(untimed, {.feeds = 2 * kMaxFeeds});
    WorkerRegistry workers;
    PelorinServices engine;
    engine.workers = &workers;
    {
        MonitorController monitor(mixer, engine, {}, nullptr);
        AllTransmissions all(*h_->controller, &monitor);
        AudioOutputChoice replays;
        replays.kind = AudioOutputChoice::Kind::Null;
        h_->controller->replay().setOutputs(replays, liveMute_);
        for (const char* name : {"Ground", "Approach"}) {
            const std::string path = std::string("/") + name;
            h_->server.setScript(path,
                                 loopback::Script::fromFile(ORVENTO_TRANSMISSION_TEST_RECORDINGS
                                                            "/tower-mp3-8k.mp3"));
            QVERIFY(monitor.add({QString::fromUtf8(name), h_->url(path.c_str())}));
            monitor.player(monitor.count() - 1).setReconnectWhenDropped(false);
            monitor.player(monitor.count() - 1).replay().setOutputs(replays, nullptr);
        }
        monitor.play();
        for (int row = 0; row < 2; ++row) {
            const TransmissionListModel& list = monitor.player(row).replay().transmissions();
            QVERIFY(QTest::qWaitFor([&] { return list.rowCount() == 5 && !list.at(0).inProgress; },
                                    60000));
        }
        monitor.stop();
        QCOMPARE(all.rowCount(), 15);
        // Saving rows of every station: a file for each, all of them said at once.
        QTemporaryDir dir;
        for (StationReplay* replay : {&h_->controller->replay(), &monitor.player(0).replay(),
                                      &monitor.player(1).replay()}) {
            replay->saver().setFolder(dir.path());
        }
        QSignalSpy said(&all, &AllTransmissions::saved);
        const TransmissionSaver::Outcome saved = all.saveRows({0, 1, 2, 3, 4, 5, 14});
        QVERIFY2(saved.problem.isEmpty(), qPrintable(saved.problem));
        QCOMPARE(said.count(), 1);
        QCOMPARE(saved.paths.size(), 3);
        QCOMPARE(said.at(0).at(0).toStringList(), saved.paths);
        QStringList names = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(names.size(), 3);
        for (const QString& station : {towerTitle()
                                           .replace(QLatin1Char(':'), QLatin1Char('_'))
                                           .replace(QLatin1Char('/'), QLatin1Char('_')),
                                       QStringLiteral("Ground"), QStringLiteral("Approach")}) {
            QCOMPARE(names
                         .filter(QRegularExpression(QLatin1Char('^') +
                                                    QRegularExpression::escape(station) +
                                                    QStringLiteral(" 20.*Z\\.mp3$")))
                         .size(),
                     1);
        }
        monitor.setMute(0, true);  // the listener's, kept through the replays
        for (int row = 0; row < all.rowCount(); ++row) {
            const QModelIndex at = all.index(row);
            const AllTransmissions::Origin from = all.origin(row);
            QCOMPARE(at.data(TransmissionListModel::FeedRole).toString(), from.replay->feedName());
            QVERIFY(at.data().toString().endsWith(from.replay->feedName()));
            if (row > 0) {
                QVERIFY(all.index(row - 1).data(TransmissionListModel::StartUtcRole).toDateTime() >=
                        at.data(TransmissionListModel::StartUtcRole).toDateTime());
            }
        }

        // Keys (R: say again, a digit: Enter on that row, E: Escape), the row replayed.
        const std::vector<std::pair<QString, int>> presses{
            {"R", 0},
            {"RR", 1},
            {"RRR", 2},
            {"9", 9},
            {"9R", 10},
            {"RRRRRRRRRRRRRRR", 14},
            {"RRRRRRRRRRRRRRRR", 14},
            {"RE", -1},
            {"E", -1},
        };
        for (const auto& [keys, replayed] : presses) {
            for (const QChar key : keys) {
                if (key == QLatin1Char('R')) {
                    all.sayAgain();
                } else if (key == QLatin1Char('E')) {
                    all.endReplay();
                } else {
                    all.playRow(key.digitValue());
                }
            }
            QCOMPARE(all.replayingRow(), replayed);
            const AllTransmissions::Origin from = all.origin(replayed);
            for (StationReplay* replay : {&h_->controller->replay(), &monitor.player(0).replay(),
                                          &monitor.player(1).replay()}) {
                QCOMPARE(replay->replaying(), replay == from.replay);
            }
            QCOMPARE(from.row < 0 || from.replay->replayingRow() == from.row, true);
            QCOMPARE(monitor.silenced(), replayed >= 0);
            QCOMPARE(liveMute_->load(), replayed >= 0);
            QVERIFY(monitor.controls(0).muted && !monitor.controls(1).muted);
            all.endReplay();
            QVERIFY(!monitor.silenced() && !liveMute_->load());
        }

        // Notes (what a drop cost) play nothing and are stepped over.
        const auto startOf = [&](int row) {
            return all.index(row).data(TransmissionListModel::StartUtcRole).toDateTime();
        };
        const int rows = all.rowCount();
        monitor.player(0).replay().note(startOf(0).addSecs(1), QStringLiteral("newest"));
        monitor.player(1).replay().note(startOf(3).addMSecs(1), QStringLiteral("between"));
        QCOMPARE(all.rowCount(), rows + 2);
        QCOMPARE(all.index(0).data().toString(), QStringLiteral("newest  Ground"));
        QCOMPARE(all.index(3).data().toString(), QStringLiteral("between  Approach"));
        all.playRow(0);
        QCOMPARE(all.replayingRow(), -1);
        all.sayAgain();
        QCOMPARE(all.replayingRow(), 1);
        all.playRow(2);
        all.sayAgain();
        QCOMPARE(all.replayingRow(), 4);
        all.endReplay();
    }
    workers.shutdown(std::chrono::seconds(10));
}

}  // namespace orvento::test

namespace orvento::test {

void SayAgainTest::aDropResumesWhereItLeftOff_data() {
    // The station drops 22 s into the recording (16 kbit/s: 2000 bytes a
    // second); its next connection starts at `resumeAt` and sends `burst`
    // bytes at once, after a wait of `waitMs`.
    QTest::addColumn<int>("resumeAt");
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("gap");
    QTest::addColumn<int>("pace");  // bytes a second after the burst
    QTest::newRow("a burst that covers the outage") << 28000 << 40000 << 50 << false << 8000;
    // Told once the station sends at its own pace.
    QTest::newRow("an outage longer than the burst") << 50000 << 0 << 3000 << true << 2000;
}

// Every transmission is listed once across a drop; what the burst did not
// hold is a note, which say again steps over.
void SayAgainTest::aDropResumesWhereItLeftOff() {
    QFETCH(int, resumeAt);
    QFETCH(int, burst);
    QFETCH(int, waitMs);
    QFETCH(bool, gap);
    QFETCH(int, pace);
    AudioOutputChoice untimed;
    untimed.kind = AudioOutputChoice::Kind::Null;
    untimed.realTime = false;
    ControllerHarness h(std::make_shared<EngineServices>(untimed));
    PlaybackController& c = *h.controller;
    c.setBackoffPolicy(BackoffPolicy({std::chrono::milliseconds(waitMs)}, 0));
    AudioOutputChoice replays;
    replays.kind = AudioOutputChoice::Kind::Null;
    c.replay().setOutputs(replays, nullptr);
    QFile file(QStringLiteral(ORVENTO_TRANSMISSION_TEST_RECORDINGS "/tower-mp3-8k.mp3"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::string tower = file.readAll().toStdString();
    auto connections = std::make_shared<std::atomic<int>>(0);
    loopback::Script station = loopback::Script::generated(
        [tower, resumeAt, connections] {
            return connections->fetch_add(1) == 0 ? tower.substr(0, 44000) : tower.substr(resumeAt);
        },
        "audio/mpeg");
    station.untilClose().paced(pace, static_cast<std::uint64_t>(burst));
    // The first connection comes at once, whole.
    h.server.setScript("/tower.mp3", station);
    c.setAddressText(h.url("/tower.mp3"));
    c.press();
    const TransmissionListModel& list = c.replay().transmissions();
    const auto transmissions = [&] {
        QList<double> starts;
        for (int row = 0; row < list.rowCount(); ++row) {
            if (!list.data(list.index(row), TransmissionListModel::NoteRole).toBool()) {
                starts.append(list.at(row).startUtc.toMSecsSinceEpoch() / 1000.0);
            }
        }
        return starts;
    };
    // The recording's five transmissions, each heard to its end, once.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return *connections >= 2 && transmissions().size() >= 5 &&
                            !list.at(0).inProgress;
                 },
                 60000),
             qPrintable(QString::number(list.rowCount())));
    QTest::qWait(500);
    c.press();
    QTRY_COMPARE_WITH_TIMEOUT(c.playState(), State::Idle, 15000);
    QStringList lines;
    for (int row = 0; row < list.rowCount(); ++row) {
        lines << list.data(list.index(row), Qt::DisplayRole).toString();
    }
    QCOMPARE(transmissions().size(), 5);
    const QStringList notes = lines.filter(
        QRegularExpression(QStringLiteral("^\\d+ s missed at \\d\\d:\\d\\d:\\d\\dZ$")));
    QCOMPARE(notes.size(), gap ? 1 : 0);
    QCOMPARE(lines.size(), 5 + notes.size());
    if (gap) {
        // Say again steps over the note, from the newest back to the oldest.
        c.replay().sayAgain();
        QVERIFY(c.replay().replaying());
        for (int step = 1; step < 5; ++step) {
            c.replay().sayAgain();
            QVERIFY(c.replay().replaying());
            const int row = c.replay().replayingRow();
            QVERIFY2(!list.data(list.index(row), TransmissionListModel::NoteRole).toBool(),
                     qPrintable(lines.join(" / ")));
        }
        QCOMPARE(c.replay().replayingRow(), lines.size() - 1);
        c.replay().endReplay();
    }
}

}  // namespace orvento::test

QTEST_GUILESS_MAIN(orvento::test::SayAgainTest)
#include "SayAgainTest.moc"
