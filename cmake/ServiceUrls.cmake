# The services the app talks to, compiled in. Their defaults point at the reference service, vostrand-identity, on
# 127.0.0.1 (not "localhost": only the numeric loopback addresses may receive tokens over plain http). An empty URL
# turns that client off. Bases are joined with their paths by one URL-join helper in the code.
# Build folders configured before the reference service existed cached placeholder hosts: move them to the default.
foreach(name IDENTITY AUTH)
  if(VOSTRAND_${name}_URL MATCHES "^https://(id|auth)\\.vostrand\\.example$")
    unset(VOSTRAND_${name}_URL CACHE)
  endif()
endforeach()
foreach(name ERROR_TELEMETRY GEO_PROBE)
  if(VOSTRAND_${name}_URL MATCHES "^https://id\\.vostrand\\.example$")
    unset(VOSTRAND_${name}_URL CACHE)
  endif()
endforeach()
set(VOSTRAND_IDENTITY_PORT 27390 CACHE STRING "Port of the reference service vostrand-identity on 127.0.0.1")
set(VOSTRAND_IDENTITY_URL "http://127.0.0.1:${VOSTRAND_IDENTITY_PORT}" CACHE STRING "Identity service base URL")
set(VOSTRAND_AUTH_URL "http://127.0.0.1:${VOSTRAND_IDENTITY_PORT}" CACHE STRING
    "Authorization server (OpenID issuer) URL")
set(VOSTRAND_MARKETING_URL "${VOSTRAND_IDENTITY_URL}" CACHE STRING "Marketing-contact service base URL")
set(VOSTRAND_ANALYTICS_URL "${VOSTRAND_IDENTITY_URL}" CACHE STRING "Product-analytics ingestion base URL")
set(VOSTRAND_ANALYTICS_KEY "local" CACHE STRING "Product-analytics project key")
set(VOSTRAND_ERROR_TELEMETRY_URL "${VOSTRAND_IDENTITY_URL}" CACHE STRING "Error-telemetry base URL")
set(VOSTRAND_GEO_PROBE_URL "${VOSTRAND_IDENTITY_URL}" CACHE STRING "Region probe base URL")
set(VOSTRAND_DIAGNOSTICS_URL "${VOSTRAND_IDENTITY_URL}" CACHE STRING "Diagnostic report upload base URL")
set(VOSTRAND_UPDATE_FEED_URL "${VOSTRAND_IDENTITY_URL}/update-feed.xml" CACHE STRING "Update feed URL")
set(VOSTRAND_UPDATE_FEED_KEY "local" CACHE STRING "Update feed key (a placeholder starting REPLACE_ turns updates off)")
set(VOSTRAND_WEBSITE_URL "https://vostrand.example" CACHE STRING "Product web site")
set(VOSTRAND_SUPPORT_EMAIL "support@vostrand.example" CACHE STRING "Support e-mail address")
