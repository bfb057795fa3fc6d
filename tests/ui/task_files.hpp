#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <cmath>
#include <sndfile.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::testing {

// Builds a task in the working directory: sounds in picwav/, pictures in
// pic/ (each a solid colour, so a button's picture tells which one it is),
// the placeholder and the item list.
struct TaskFiles {
    static QColor placeholder_colour() { return QColor(200, 200, 200); }

    // Distinct for every item and choice.
    static QColor picture_colour(int item, int choice)
    {
        return QColor::fromHsv((item * 67 + choice * 19) % 360, 200, 90 + 40 * choice);
    }

    static std::string picture_name(int item, int choice)
    {
        return "p" + std::to_string(item) + "_" + std::to_string(choice) + ".png";
    }

    static std::string sound_name(int item) { return "s" + std::to_string(item) + ".wav"; }

    static void write_picture(const std::string& name, QColor colour, QSize size = {64, 48})
    {
        std::filesystem::create_directories("pic");
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        if (!image.save(QString::fromStdString("pic/" + name), "PNG"))
            throw std::runtime_error("cannot write picture " + name);
    }

    // A short 16-bit tone, so that the trials run quickly.
    static void write_sound(const std::string& name, int frames = 2205, int rate = 22050,
                            int channels = 1)
    {
        std::filesystem::create_directories("picwav");
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const std::string path = "picwav/" + name;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file == nullptr)
            throw std::runtime_error("cannot write sound " + name + ": " + sf_strerror(nullptr));
        std::vector<short> samples(static_cast<std::size_t>(frames * channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<short>(8000 * std::cos(0.05 * static_cast<double>(i)));
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
    }

    // Items 1..count with answers from `answers` (cycled), and all their files.
    static void write_task(int count, const std::vector<int>& answers = {2},
                           const std::string& csvfile = "tovrin.csv")
    {
        write_picture("qq.png", placeholder_colour());
        std::string csv = "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";
        for (int item = 1; item <= count; ++item) {
            write_sound(sound_name(item));
            csv += std::to_string(item) + "," + sound_name(item);
            for (int choice = 1; choice <= 4; ++choice) {
                write_picture(picture_name(item, choice), picture_colour(item, choice));
                csv += "," + picture_name(item, choice);
            }
            const int answer = answers[static_cast<std::size_t>(item - 1) % answers.size()];
            csv += "," + std::to_string(answer) + "\n";
        }
        ScratchDir::write(csvfile, csv);
    }
};

}  // namespace tovrin::testing
