/*
 * Holds what one proxied enrollment step needs to resume when the server answers. Destruction
 * frees a library exchange still open and overwrites the password and authorization code.
 */
#include "credentials/SEPRegistrationData.h"

#include "session/CvsApi.h"

using engine::Velgrade;

namespace credentials {

SEPRegistrationData::SEPRegistrationData(int newProfile, const char* password, const char* profilePath,
                                         const char* authorizationCode, Velgrade& engine,
                                         EnrollmentCompletion completion, int reference, void* context)
    : newProfile(newProfile),
      password(password),
      profilePath(profilePath),
      authorizationCode(authorizationCode),
      engine(engine),
      completion(completion),
      reference(reference),
      context(context) {}

SEPRegistrationData::~SEPRegistrationData() {
  OM_uint32 minor = 0;
  // exchange is 0 when none was opened or when FinishSepStep moved the handle to the next step's
  // record, which then releases it instead.
  if (exchange != 0) cvs_release_proxy_create(&minor, &exchange);
  password.Wipe();
  authorizationCode.Wipe();
}

}  // namespace credentials
