// The kubeadm bootstrapper's limits and the error it gives when
// "kubeadm init" outlasts them.
#pragma once

#include "platform/errors/error.h"

namespace lindmoor::bootstrapper::kubeadm {

// How long "kubeadm init" may run.
inline constexpr int initTimeoutMinutes = 10;
// How long one apply of a manifest may run.
inline constexpr int applyTimeoutSeconds = 10;

// "kubeadm init timed out in 10 minutes". Made by Init; callers compare with
// Error::Is on its text.
const platform::Error& ErrInitTimedout();

// Makes the error value. Cannot fail.
void Init();

}  // namespace lindmoor::bootstrapper::kubeadm
