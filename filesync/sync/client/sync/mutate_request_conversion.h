// The checks and conversions of item mutations: the engine turns every client request
// (create, copy, update, delete of items and of TeamTorvy roots) into one MutateItemRequest
// before committing it, checks create and update requests and workspace requests, and
// tells whether a mutate request changes nothing but local-only properties.
//
// Pure functions: they read their inputs, fill their outputs and write error log lines.
// Any thread.
#ifndef FILESYNC_SYNC_CLIENT_SYNC_MUTATE_REQUEST_CONVERSION_H_
#define FILESYNC_SYNC_CLIENT_SYNC_MUTATE_REQUEST_CONVERSION_H_

#include "filesync/base/client/base/clock.h"
#include "filesync/proto/enum_names.h"
#include "torvy/dataservice/proto/core_portable.pb.h"
#include "vasko/client/proto/vasko_proto_portable.pb.h"

namespace vasko {

// Status OPERATION_VALIDATION_ERROR with the first failing check's message in field 3,
// or SUCCESS.
void ValidateCreateOrUpdateItemRequest(const MutateItemRequest& request,
                                       torvy::ds::MutateItemResponse* response);
void ValidateCreateWorkspaceRequest(const torvy::ds::CreateWorkspaceRequest& request,
                                    torvy::ds::MutateWorkspaceResponse* response);
void ValidateDeleteWorkspaceRequest(const torvy::ds::DeleteWorkspaceRequest& request,
                                    torvy::ds::MutateWorkspaceResponse* response);
void ValidateUpdateWorkspaceRequest(const torvy::ds::UpdateWorkspaceRequest& request,
                                    torvy::ds::MutateWorkspaceResponse* response);

void ConvertCreateToMutateRequest(const torvy::ds::CreateItemRequest& request,
                                  MutateItemRequest* out);
// INVALID_ARGUMENT, leaving `out` untouched, when parents are given both ways.
Status ConvertCopyToMutateRequest(const torvy::ds::CopyItemRequest& request,
                                  MutateItemRequest* out);
// As above; an update of title, description or version without a modification time is
// stamped with `clock`'s wall time.
Status ConvertUpdateToMutateRequest(const torvy::ds::UpdateItemRequest& request,
                                    MutateItemRequest* out,
                                    const Clock* clock = Clock::Real());
void ConvertDeleteToMutateRequest(const torvy::ds::DeleteItemRequest& request,
                                  MutateItemRequest* out);
void ConvertCreateTeamTorvyToMutateRequest(const torvy::ds::CreateTeamTorvyRequest& request,
                                           MutateItemRequest* out);
void ConvertUpdateTeamTorvyToMutateRequest(const torvy::ds::UpdateTeamTorvyRequest& request,
                                           MutateItemRequest* out);
void ConvertDeleteTeamTorvyToMutateRequest(const torvy::ds::DeleteTeamTorvyRequest& request,
                                           MutateItemRequest* out);

// True when `request` is an update carrying nothing but its target, local property
// changes and the request descriptor (compared on the wire, unknown fields included).
bool IsLocalOnlyUpdate(const MutateItemRequest& request);

}  // namespace vasko

#endif  // FILESYNC_SYNC_CLIENT_SYNC_MUTATE_REQUEST_CONVERSION_H_
