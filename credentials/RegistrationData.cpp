/*
 * Builds the record that travels with a registration request, keeping the password, profile path,
 * decryptor and completion; the destructor overwrites the password before the record goes.
 */
#include "credentials/RegistrationData.h"

using engine::Velgrade;

namespace credentials {

RegistrationData::RegistrationData(int newProfile, const char* password, const char* profilePath,
                                   std::unique_ptr<CliDecryptor> decryptor, Velgrade& engine,
                                   EnrollmentCompletion completion, void* context)
    : newProfile(newProfile),
      password(password),
      profilePath(profilePath),
      decryptor(std::move(decryptor)),
      engine(engine),
      completion(completion),
      context(context) {}

// Only the password is overwritten here; the decryptor wipes its own secrets when it is destroyed.
RegistrationData::~RegistrationData() { password.Wipe(); }

}  // namespace credentials
