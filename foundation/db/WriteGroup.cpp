/*
 * Pairs the kit's begin and end calls once per object and counts open groups per thread, so a
 * group must finish on the thread that made it.
 */
#include "foundation/db/WriteGroup.h"

#include "foundation/db/DB_Base.h"
#include "platform/isam/IsamKit.h"

namespace {

// The groups the calling thread is in.
thread_local int t_iOpenGroups = 0;

}  // namespace

WriteGroup::WriteGroup()
{
    BeginWriteGroup();
    ++t_iOpenGroups;
}

WriteGroup::~WriteGroup() { Finish(); }

int WriteGroup::Finish()
{
    if (!m_bFinished) {
        // Set first, so the destructor's call ends nothing twice.
        m_bFinished = true;
        --t_iOpenGroups;
        m_iResult = EndWriteGroup() == 0 ? k_iDbOk : k_iDbNotFound;
    }
    return m_iResult;
}

void WriteGroup::LetOtherWritersIn() { ::LetOtherWritersIn(); }

bool WriteGroup::Open() { return t_iOpenGroups > 0; }
