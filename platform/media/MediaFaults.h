// Faults injected into the media layers for tests, from one setting.
//
// VEK_MEDIA_FAULTS holds comma-separated entries KIND@N or KIND@N+P: the
// fault happens at frame N, and with +P again every P frames after it.
//   lost@N      the video input's event of frame N is lost: the frame never
//               reaches the program
//   late@N      the video input's event of frame N comes one frame late,
//               together with the event of frame N+1
//   nobuf@N     the video input finds no free buffer for frame N: the frame
//               is dropped and a sequence-lost event takes its place
//   convfail@N  an image converter refuses the frame sent to it as its N-th
//               (counted from 0 for each converter)
// Video frames are numbered as the media clock counts them: the input frame
// number that the test pattern's frame code carries.
#pragma once

#include <string>
#include <vector>

namespace vek::media {

inline constexpr const char* k_szFaultsVariable = "VEK_MEDIA_FAULTS";

enum class Fault { LostEvent, LateFrame, NoBuffer, ConverterFailure };

class FaultPlan {
public:
    // Reads a setting's text; false with a message in error for the first
    // bad entry (the plan holds the good ones).
    bool Parse(const std::string& text, std::string& error);
    // The plan of VEK_MEDIA_FAULTS; a bad setting is reported on standard
    // error and its bad entries are left out.
    static FaultPlan FromEnvironment();

    // True when the plan has a fault of this kind at this frame.
    bool At(Fault kind, long long frame) const;
    bool Empty() const { return m_Entries.empty(); }

private:
    struct Entry {
        Fault kind;
        long long first;
        long long step;  // 0: once
    };
    std::vector<Entry> m_Entries;
};

}  // namespace vek::media
