// The folder that a capture or a record writes, held for the run.
//
// An advisory lock (flock) on the folder keeps a second run of the tool out
// of it until the first ends, so that two runs never mix their files. The
// files of an earlier run (the names the tool writes, as ownName tells) are
// either refused or, with overwrite, replaced only once the new run has
// succeeded: the new files are written to a staging folder inside the
// folder and take their names in commit(), which then removes the earlier
// run's files that none replaced. A run that fails or is interrupted before
// commit() leaves the earlier run's files as they were, and so does a
// commit() that fails half-way, which keeps the new files in the staging
// folder. Files of other names are never touched.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ravkacap::tool {

class RunFolder {
public:
    using NameTest = std::function<bool(const std::string& name)>;

    RunFolder() = default;
    // Without commit(), the staging folder goes with what it holds.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Creates folder if missing; false with the reason.
    static bool makeFolder(const std::string& folder, std::string& error);

    // Creates folder if missing and locks it. blocks tells which names make
    // a folder taken without overwrite (a superset of ownName's); what
    // names them in the refusal ("frame file(s)"). False with the reason.
    bool open(const std::string& folder, bool overwrite, const NameTest& ownName, const NameTest& blocks,
              const std::string& what, std::string& error);

    // The path under which the run writes the file name.
    std::string pathFor(const std::string& name);

    // Whether the run writes to a staging folder (it replaces an earlier run).
    bool staged() const { return !staging_.empty(); }

    // How many files of other names blocks() takes: with overwrite they stay.
    std::size_t othersCount() const { return others_; }

    // The run's files in place, and the earlier run's that none replaced
    // removed. False with the reason, the folder put back as it was and the
    // new files kept in the staging folder.
    bool commit(std::string& error);

    // After a commit() that failed: the staging folder that keeps the new
    // files (until a later run takes the folder), and whether the folder was
    // put back as it was. When not, the new files that are not in the folder
    // are in keptFolder() and the earlier ones that are not in keptAside().
    const std::string& keptFolder() const { return kept_; }
    std::string keptAside() const;
    bool restored() const { return restored_; }

private:
    bool moveIn(std::string& error);
    void keepStaging();
    void dropStaging();

    int lock_ = -1;
    std::string folder_;
    std::string staging_;
    std::string kept_;
    bool restored_ = true;
    std::vector<std::string> earlier_;
    std::vector<std::string> written_;
    std::size_t others_ = 0;
};

}  // namespace ravkacap::tool
