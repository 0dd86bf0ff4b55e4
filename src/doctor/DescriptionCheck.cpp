/*
 * Turns the outcome of reading nicfw.inf, and the probe of the image it names, into exactly two
 * findings: one for the file, then one for the image.
 */
#include "doctor/Checks.h"

#include "platform/FixedText.h"
#include "protocol/ParameterListing.h"

#include <algorithm>

namespace nicfw {

std::vector<Finding> CheckDescription(bool read, const FirmwareDescription& description, const std::string& folder,
                                      const std::optional<std::string>& imageProblem)
{
    constexpr char kFile[] = "nicfw.inf";
    constexpr char kImage[] = "image";
    const std::string fix = "run in the folder that holds nicfw.inf and the image it names";
    // Without a readable file, the image name is unknown, so the image finding is Unknown rather
    // than Fail.
    if (!read)
        return {{kFile, Verdict::Fail, std::string("cannot read NEWVER, FWFILE and HWTYPE from ") + folder + "/nicfw.inf",
                 fix},
                {kImage, Verdict::Unknown, "not known without nicfw.inf", fix}};
    // The file's bytes, shown as text that cannot break the line.
    std::string types;
    // Clamping keeps the loop inside the five-row hardwareTypes array. A count of 7 lists five
    // types, and a count of -1 lists none.
    for (int i = 0; i < std::clamp(description.hardwareTypeCount, 0, 5); ++i)
        types += (types.empty() ? "" : ", ") + Printable(FieldText(description.hardwareTypes[i]));
    const std::string image = Printable(FieldText(description.firmwareFile));
    std::vector<Finding> findings{{kFile, Verdict::Pass,
                                   "NEWVER " + Printable(FieldText(description.newVersion)) + ", FWFILE " + image
                                       + ", HWTYPE " + types,
                                   {}}};
    // imageProblem carries the caller's reason text and becomes the image finding's message
    // unchanged.
    if (imageProblem)
        findings.push_back({kImage, Verdict::Fail, *imageProblem, "put the image that FWFILE names beside nicfw.inf"});
    else
        findings.push_back({kImage, Verdict::Pass, image + " is a readable file", {}});
    return findings;
}

} // namespace nicfw
