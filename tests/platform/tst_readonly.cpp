// The chosen folders are only ever read: a tree looks the same on disk,
// to the nanosecond of every time stamp, before and after a show and its
// music have run over it on the real platform layer.

#include "corpus/media.h"
#include "corpus/showrig.h"
#include "corpus/treesnapshot.h"

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class TstReadOnly : public QObject {
    Q_OBJECT

private slots:
    void showAndMusicLeaveTheTreeAsItWas();
};

void TstReadOnly::showAndMusicLeaveTheTreeAsItWas() {
    char pattern[] = "/tmp/foldershow-readonly-XXXXXX";
    QVERIFY(::mkdtemp(pattern));
    const std::string root = pattern;
    const struct Cleanup {
        std::string root;
        ~Cleanup() { corpus::removeTree(root); }
    } cleanup{root};

    const QColor colour(40, 160, 90);
    const QByteArray tone = corpus::toneMp3(440, 0.5);
    QVERIFY(!tone.isEmpty());
    std::filesystem::create_directories(root + "/pictures/sub/deeper");
    std::filesystem::create_directories(root + "/music/album");
    corpus::writeBytes(root + "/pictures/a.jpg", corpus::encodePicture("jpg", 640, 480, colour));
    corpus::writeBytes(root + "/pictures/b.png", corpus::encodePicture("png", 64, 48, colour));
    corpus::writeBytes(root + "/pictures/sub/c\xe9.bmp",
                       corpus::encodePicture("bmp", 30, 20, colour));
    corpus::writeBytes(root + "/pictures/sub/deeper/broken.jpg", "not a picture");
    corpus::writeBytes(root + "/pictures/notes.txt", "not a picture either");
    std::filesystem::create_symlink("../b.png", root + "/pictures/sub/link.png");
    corpus::writeBytes(root + "/music/album/1.mp3", tone);
    corpus::writeBytes(root + "/music/album/2 broken.mp3", "not music");
    corpus::writeBytes(root + "/music/3.mp3", tone);
    std::filesystem::create_symlink("album/1.mp3", root + "/music/again.mp3");

    const corpus::TreeSnapshot before = corpus::snapshotTree(root);
    {
        corpus::ShowRig rig(corpus::ShowRig::Clock::Virtual);
        rig.playAll({root + "/pictures"}, {root + "/music"});
        // Paused and resumed on the first slide, then to the end.
        rig.click();
        rig.click();
        while (rig.showRunning()) {
            rig.tick();
            rig.pump();
        }
        QVERIFY(rig.pumpUntil([&] { return rig.musicIndex() >= 4; }, 30000));
        QCOMPARE(rig.log().drawn() >= 5, true);
        QCOMPARE(rig.log().trackStarts(), 4L);
    }
    const corpus::TreeSnapshot after = corpus::snapshotTree(root);
    QCOMPARE(after.size(), before.size());
    const std::string changed = corpus::differences(before, after);
    QVERIFY2(changed.empty(), changed.c_str());
}

QTEST_MAIN(TstReadOnly)
#include "tst_readonly.moc"
