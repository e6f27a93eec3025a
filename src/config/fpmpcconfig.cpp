/*
 * Resolves file paths of a run; an absolute name replaces the folder, as std::filesystem joins
 * paths.
 */
#include "config/fpmpcconfig.h"

std::string FPMPCConfig::outputPath(const std::string& name) const {
  return (outputFolder / name).string();
}

std::string FPMPCConfig::getInitialControlFile() const {
  return initialControlFile.empty() ? outputPath("control.txt") : initialControlFile.string();
}
