// What the language costs at start-up: putting the translations in (the
// windows' English and Qt's, or Qt's Chinese),
// building both windows in Chinese and in English, and the list translation
// that the Chinese windows now go through as well. Qt's offscreen platform,
// a private settings folder.

#include "app/filedialogs.h"
#include "app/language.h"
#include "app/startup.h"
#include "app/unit1.h"
#include "app/unit2.h"
#include "protocol/services.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using dalmora::app::Language;

class NoBoxes final : public dalmora::app::MessageBoxes {
public:
    using dalmora::app::MessageBoxes::show;
    void showWithDetail(const std::string&, const std::string&, const std::string&) override {}
};
class NoErrors final : public dalmora::app::ErrorReporter {
public:
    void report(const std::string&) override {}
};
class NoDialogs final : public dalmora::app::FileDialogs {
public:
    std::optional<QString> chooseProfileToOpen(const QString&) override { return {}; }
    std::optional<QString> chooseProfileToSave() override { return {}; }
};
class NoPause final : public dalmora::protocol::Pause {
public:
    void wait() override {}
};

void BM_InstallEnglish(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalmora::app::InstallLanguage(Language::English));
        dalmora::app::RemoveLanguage();
    }
}
BENCHMARK(BM_InstallEnglish)->Unit(benchmark::kMicrosecond);

// Qt's Chinese (its dialogs and buttons), what the Chinese windows put in at
// start-up. Taking it out again (unmapping the file, telling every object of
// the change) is left out of the time: the program never does it.
void BM_InstallChinese(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(dalmora::app::InstallLanguage(Language::Chinese));
        state.PauseTiming();
        dalmora::app::RemoveLanguage();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InstallChinese)->Unit(benchmark::kMicrosecond);

// Both windows as the program builds them, in Chinese (0) or English (1).
void BM_BuildWindows(benchmark::State& state) {
    const Language language = state.range(0) ? Language::English : Language::Chinese;
    dalmora::app::InstallLanguage(language);
    NoBoxes boxes;
    NoErrors errors;
    NoDialogs dialogs;
    NoPause pause;
    for (auto _ : state) {
        Form1Services services{&boxes, &errors, &dialogs, &pause,
                               [] { return QStringList{QStringLiteral("ttyS0")}; }};
        auto form = std::make_unique<TForm1>(std::move(services));
        auto* dialog = new TForm2(form.get(), &errors);
        benchmark::DoNotOptimize(dialog);
        form.reset();
    }
    dalmora::app::RemoveLanguage();
}
BENCHMARK(BM_BuildWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A nine-item list without (0) and with (1) its translation, no translation
// in: the difference is the Chinese windows' share of the machinery.
void BM_TranslateListChinese(benchmark::State& state) {
    const bool translate = state.range(0) != 0;
    for (auto _ : state) {
        QComboBox list;
        list.setEditable(true);
        list.addItems(
            {"1分钟", "2分钟", "3分钟", "4分钟", "5分钟", "6分钟", "7分钟", "8分钟", "9分钟"});
        if (translate)
            dalmora::app::TranslateList(list, "TForm2");
        benchmark::DoNotOptimize(dalmora::app::SourceText(list));
    }
}
BENCHMARK(BM_TranslateListChinese)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    dalmora::app::PrepareApplication(application);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
